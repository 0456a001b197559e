#include "bounded.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "deadline.hpp"

namespace {

// The kernel's own default, in ns: fine enough for a wait of a second.
constexpr unsigned long kTimerSlackNs = 50'000;

// What a thread of RunBounded needs.  Three at most per run (the two locks
// and logind), kept for the process's life: a thread given up on may still
// read its own.
struct Job {
    void (*work)(void *);
    void *argument;
    int done; // the pipe's write end
};
Job jobs[3];
unsigned used_jobs = 0;

void *RunJob(void *slot)
{
    const Job &job = *static_cast<Job *>(slot);
    job.work(job.argument);
    // Nobody may read it any more (the pipe's reader gave up and closed):
    // SIGPIPE is blocked here, so the write just fails.
    const char byte = 0;
    (void)!write(job.done, &byte, 1);
    close(job.done);
    return nullptr;
}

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

bool RunBounded(void (*work)(void *), void *argument, const timespec &deadline)
{
    auto *make_pipe = LATE_BOUND(pipe2);
    auto *fill = LATE_BOUND(sigfillset);
    auto *set_mask = LATE_BOUND(pthread_sigmask);
    auto *start = LATE_BOUND(pthread_create);
    if (used_jobs == sizeof jobs / sizeof jobs[0] || make_pipe == nullptr || fill == nullptr ||
        set_mask == nullptr || start == nullptr)
        return false;
    int ends[2];
    if (make_pipe(ends, O_CLOEXEC) != 0)
        return false;
    Job &job = jobs[used_jobs++];
    job = Job{work, argument, ends[1]};
    OwnTimerSlack();
    // The thread starts with every signal blocked, so that the caller's
    // SIGALRM, or any other, still reaches main and only main.
    sigset_t all, before;
    fill(&all);
    set_mask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    const bool started = start(&thread, nullptr, RunJob, &job) == 0;
    set_mask(SIG_SETMASK, &before, nullptr);
    if (!started) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    // Never joined: the run ends a moment after it, and a thread given up on
    // is ended by the exit.
    pollfd finished{ends[0], POLLIN, 0};
    int ready;
    do
        ready = poll(&finished, 1, static_cast<int>(MsLeft(deadline)));
    while (ready < 0 && errno == EINTR);
    close(ends[0]);
    return ready > 0;
}
