// SPDX-License-Identifier: MIT
#include "sysfs_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bounded.hpp"
#include "deadline.hpp"
#include "saturate.hpp"

namespace {

// The leading number of a value file, taken a byte at a time, so that a read
// stops where the number ends and memory stays fixed whatever follows it:
// a file that never ends (/dev/zero, a pipe) is no reason to run out.
struct LeadingNumber {
    // Past the blanks, a sign or a digit has come: only digits may follow.
    bool started = false;
    bool negative = false;
    // Capped past every 32-bit magnitude, so that endless digits neither
    // overflow nor change the saturated value.
    std::uint64_t magnitude = 0;
};

constexpr std::uint64_t kMagnitudeCap = std::uint64_t{1} << 32;

// The press's own lock for root and the group that may write, made by the
// package at boot (tmpfiles.d); and the one in a user's runtime directory.
constexpr const char *kRunLockPath = "/run/lumadjust.lock";
constexpr const char *kRuntimeLockName = "lumadjust.lock";

// How long a press that holds its own lock tries for the brightness file's
// too: presses of root and of a user through logind then mostly keep their
// order, and a stranger holding that file costs no more than this.
constexpr long kSysfsTryMs = 50;

// The longest pause between two looks at a file found empty.
constexpr long kEmptyPauseMaxMs = 16;

// White space as the C locale has it, except the line end, which ends the
// only line that counts.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// False once c has ended the number; c itself is then not part of it.
bool TakeByte(LeadingNumber &number, char c)
{
    if (!number.started) {
        if (IsBlank(c))
            return true;
        if (c == '+' || c == '-') {
            number.negative = c == '-';
            number.started = true;
            return true;
        }
    }
    if (c < '0' || c > '9')
        return false;
    number.started = true;
    number.magnitude = std::min(number.magnitude * 10 + static_cast<std::uint64_t>(c - '0'), kMagnitudeCap);
    return true;
}

// No digits give 0.
std::int32_t ValueOf(const LeadingNumber &number)
{
    const auto magnitude = static_cast<long long>(number.magnitude);
    return SaturateToInt32(number.negative ? -magnitude : magnitude);
}

// A pipe has no start to go back to: its bytes are taken as they come.
ssize_t ReadAt(int fd, char *buffer, std::size_t size, off_t offset)
{
    const ssize_t count = pread(fd, buffer, size, offset);
    return count < 0 && errno == ESPIPE ? read(fd, buffer, size) : count;
}

// The file was opened without waiting, so a FIFO's writer that has nothing
// to say yet gets until the deadline.
bool AwaitBytes(int fd, const timespec &deadline)
{
    pollfd readable{fd, POLLIN, 0};
    OwnTimerSlack();
    return poll(&readable, 1, static_cast<int>(MsLeft(deadline))) > 0;
}

// The value from the start of fd, or -1; empty tells a file that gave no
// byte at all.
std::int32_t ReadValue(int fd, const timespec &deadline, bool &empty)
{
    // An attribute comes in one read; the chunk is only for longer files.
    char chunk[64];
    LeadingNumber number;
    off_t offset = 0;
    bool have_byte = false;
    bool failed = false;
    for (bool more = true; more;) {
        const ssize_t count = ReadAt(fd, chunk, sizeof chunk, offset);
        if (count < 0 && (errno == EINTR || (errno == EAGAIN && AwaitBytes(fd, deadline))))
            continue;
        if (count <= 0) {
            failed = count < 0;
            break;
        }
        have_byte = true;
        offset += count;
        for (ssize_t at = 0; more && at < count; ++at)
            more = TakeByte(number, chunk[at]);
    }
    empty = !have_byte && !failed;
    // An empty file, or one that fails before the number has ended, holds no value.
    return have_byte && !failed ? ValueOf(number) : -1;
}

// A wait for a lock, run where it can block: the press's own lock, and the
// brightness file's under it.
struct LockJob {
    int fd;
    int operation;
};
LockJob lock_jobs[2];
unsigned used_lock_jobs = 0;

int TakeLock(void *argument)
{
    const auto &job = *static_cast<LockJob *>(argument);
    // Every signal is blocked here: nothing interrupts the wait.
    return flock(job.fd, job.operation) == 0 ? 1 : 0;
}

// The wait of a press that found the lock taken: in the kernel's queue,
// first come first served, as a tries-and-pauses loop would not be.  A
// blocking flock needs a signal to end it, and the signals are the
// caller's, so it blocks where the press can stop waiting for it at the
// deadline (RunBounded).  Out of line, so that the key press's own path stays short.
[[gnu::cold]] bool AwaitLock(int fd, int operation, const timespec &deadline)
{
    if (MsLeft(deadline) == 0 || used_lock_jobs == sizeof lock_jobs / sizeof lock_jobs[0])
        return false;
    LockJob &job = lock_jobs[used_lock_jobs++];
    job = LockJob{fd, operation};
    return RunBounded(TakeLock, &job, deadline) == 1;
}

// Takes a lock of kind operation (LOCK_SH, LOCK_EX) on fd by deadline.
// Uncontended, as nearly every press is, it is one call.
bool Lock(int fd, int operation, const timespec &deadline)
{
    if (flock(fd, operation | LOCK_NB) == 0)
        return true;
    return errno == EWOULDBLOCK && AwaitLock(fd, operation, deadline);
}

// The value of a file found empty.  A change empties a file other than a
// sysfs attribute for a moment when it writes, and holds the lock while it
// does: once the lock is had, or the bytes are back, the file is whole.  No
// place in the presses' queue is taken, since the wait is for one write
// alone: it polls, with pauses that grow, and lets go of the lock at once,
// so that no report or help is printed under it.
[[gnu::cold]] std::int32_t ReadWhole(int fd, const timespec &deadline)
{
    for (long pause = 1;; pause = std::min(pause * 2, kEmptyPauseMaxMs)) {
        bool empty = false;
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
            const std::int32_t value = ReadValue(fd, deadline, empty);
            flock(fd, LOCK_UN);
            return value;
        }
        if (errno != EWOULDBLOCK)
            return -1;
        const long left = MsLeft(deadline);
        if (left == 0)
            return -1;
        OwnTimerSlack();
        const long ms = std::min(pause, left);
        const timespec nap{ms / 1000, ms % 1000 * 1'000'000};
        nanosleep(&nap, nullptr);
        if (const std::int32_t value = ReadValue(fd, deadline, empty); !empty)
            return value;
    }
}

// Regular, owner's, and nobody else may open it; a lock file anyone could
// open, anyone could hold.
bool OnlyFor(int fd, uid_t owner)
{
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == owner &&
           (status.st_mode & S_IRWXO) == 0;
}

// The lock file in the user's own runtime directory: only an absolute path
// to a directory of this user's with mode 0700, the file in it never
// followed, truncated or taken when another's.
[[gnu::cold]] int OpenRuntimeLock()
{
    const char *directory = secure_getenv("XDG_RUNTIME_DIR");
    if (directory == nullptr || directory[0] != '/')
        return -1;
    auto *user_id = LATE_BOUND(geteuid);
    auto *open_in = LATE_BOUND(openat);
    if (user_id == nullptr || open_in == nullptr)
        return -1;
    const int directory_fd = open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory_fd < 0)
        return -1;
    const uid_t user = user_id();
    struct stat status {};
    int fd = -1;
    if (fstat(directory_fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == user &&
        (status.st_mode & 07777) == 0700) {
        // Without waiting: whatever sits there, a FIFO included, holds no one.
        fd = open_in(directory_fd, kRuntimeLockName,
                     O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd >= 0 && !OnlyFor(fd, user)) {
            close(fd);
            fd = -1;
        }
    }
    close(directory_fd);
    return fd;
}

} // namespace

int OpenPressLock()
{
    // Anyone but root and the group is refused its open, and that refusal
    // is what makes it a lock no stranger can hold.
    const int fd = open(kRunLockPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        if (OnlyFor(fd, 0))
            return fd;
        close(fd);
    }
    return OpenRuntimeLock();
}

bool LockPress(int fd, const timespec &deadline)
{
    return Lock(fd, LOCK_EX, deadline);
}

void TryLockSysFd(int fd, const timespec &deadline)
{
    // Uncontended, the one call, and no clock read for the try's end.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        return;
    const timespec soon = After(kSysfsTryMs);
    const bool sooner =
        soon.tv_sec < deadline.tv_sec || (soon.tv_sec == deadline.tv_sec && soon.tv_nsec < deadline.tv_nsec);
    (void)AwaitLock(fd, LOCK_EX, sooner ? soon : deadline);
}

void ReportOpenFailure(const char *path)
{
    std::fprintf(stderr, "\nCould not open the file %s\n", path);
}

int OpenSysFile(const char *path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        ReportOpenFailure(path);
    return fd;
}

std::int32_t ReadSysFd(int fd, const timespec &deadline)
{
    bool empty = false;
    std::int32_t value = ReadValue(fd, deadline, empty);
    return empty ? ReadWhole(fd, deadline) : value;
}

std::int32_t ReadSysFile(const char *path, const timespec &deadline)
{
    const int fd = OpenSysFile(path);
    if (fd < 0)
        return -1;
    const std::int32_t value = ReadSysFd(fd, deadline);
    close(fd);
    return value;
}

std::int32_t RereadSysFd(int fd, const timespec &deadline)
{
    bool empty = false;
    return ReadValue(fd, deadline, empty);
}

WriteOutcome WriteSysFile(const char *path, std::int32_t value)
{
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%i\n", value);
    // Without waiting: a FIFO with no reader fails here rather than hang.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? WriteOutcome::Refused : WriteOutcome::Unopened;
    // sysfs takes the value in one write and refuses a bad one right there.
    const bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
    const bool closed = close(fd) == 0;
    return written && closed ? WriteOutcome::Written : WriteOutcome::Failed;
}
