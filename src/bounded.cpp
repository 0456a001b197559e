// SPDX-License-Identifier: MIT
#include "bounded.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>
#ifdef LUMADJUST_LATE_BOUND
#include <pthread.h>
#endif

#include "deadline.hpp"

namespace {

// The kernel's own default, in ns: fine enough for a wait of a second.
constexpr unsigned long kTimerSlackNs = 50'000;

// What the work of RunBounded needs.  Three at most per run (the two locks
// and logind), kept for the process's life: a thread given up on may still
// read its own.
struct Job {
    int (*work)(void *);
    void *argument;
    int done; // the pipe's write end
};
Job jobs[3];
unsigned used_jobs = 0;

// The work's result as one byte on the pipe.  Nobody may read it any more
// (the reader gave up and closed): SIGPIPE is blocked here, so the write
// just fails.
void Finish(const Job &job)
{
    const char result = static_cast<char>(job.work(job.argument));
    (void)!write(job.done, &result, 1);
    close(job.done);
}

#ifdef LUMADJUST_LATE_BOUND
void *RunJob(void *slot)
{
    Finish(*static_cast<Job *>(slot));
    return nullptr;
}

// A thread, started with every signal blocked, so that the caller's
// SIGALRM, or any other, still reaches main and only main.  Never joined:
// the run ends a moment after it, and a thread given up on is ended by the
// exit.
bool Start(Job &job)
{
    auto *fill = LATE_BOUND(sigfillset);
    auto *set_mask = LATE_BOUND(pthread_sigmask);
    auto *start = LATE_BOUND(pthread_create);
    if (fill == nullptr || set_mask == nullptr || start == nullptr)
        return false;
    sigset_t all;
    sigset_t before;
    fill(&all);
    set_mask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    const bool started = start(&thread, nullptr, RunJob, &job) == 0;
    set_mask(SIG_SETMASK, &before, nullptr);
    return started;
}
#else
// Without dlsym, and so statically linked: a child process.  Linking
// threads into a static glibc makes every start take locks it otherwise
// skips.  The child shares the descriptors' open files, and with them their
// locks; it dies with the run, so that none is left waiting.
bool Start(const Job &job)
{
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child != 0)
        return child > 0;
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (getppid() == parent)
        Finish(job);
    _exit(0);
}
#endif

} // namespace

void OwnTimerSlack()
{
    static bool set = false;
    if (set)
        return;
    set = true;
    if (auto *set_option = LATE_BOUND(prctl); set_option != nullptr)
        set_option(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
}

int RunBounded(int (*work)(void *), void *argument, const timespec &deadline)
{
    auto *make_pipe = LATE_BOUND(pipe2);
    if (used_jobs == sizeof jobs / sizeof jobs[0] || make_pipe == nullptr)
        return -1;
    int ends[2];
    if (make_pipe(ends, O_CLOEXEC) != 0)
        return -1;
    Job &job = jobs[used_jobs++];
    job = Job{work, argument, ends[1]};
    OwnTimerSlack();
    if (!Start(job)) {
        close(ends[0]);
        close(ends[1]);
        return -1;
    }
#ifndef LUMADJUST_LATE_BOUND
    // The child's end: the pipe then ends with the child.
    close(ends[1]);
#endif
    pollfd finished{ends[0], POLLIN, 0};
    int ready;
    do
        ready = poll(&finished, 1, static_cast<int>(MsLeft(deadline)));
    while (ready < 0 && errno == EINTR);
    char result = 0;
    const bool done = ready > 0 && read(ends[0], &result, 1) == 1;
    close(ends[0]);
    return done ? static_cast<unsigned char>(result) : -1;
}
