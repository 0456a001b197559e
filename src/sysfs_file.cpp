#include "sysfs_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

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

void ReportOpenFailure(const char *path)
{
    std::fprintf(stderr, "\nCould not open the file %s\n", path);
}

// The value that the rest of fd holds, or -1; empty tells a file that gave
// no byte at all.
std::int32_t ReadValue(int fd, bool &empty)
{
    // An attribute comes in one read; the chunk is only for longer files.
    char chunk[64];
    LeadingNumber number;
    bool have_byte = false;
    bool failed = false;
    for (bool more = true; more;) {
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            failed = count < 0;
            break;
        }
        have_byte = true;
        for (ssize_t at = 0; more && at < count; ++at)
            more = TakeByte(number, chunk[at]);
    }
    empty = !have_byte && !failed;
    // An empty file, or one that fails before the number has ended, holds no value.
    return have_byte && !failed ? ValueOf(number) : -1;
}

// Only interrupts: the tool has no other handler, so an EINTR from flock is
// this alarm's, and the wait is over.
void EndLockWait(int /*signal*/) {}

// Takes a lock of kind operation (LOCK_SH, LOCK_EX) on fd, waiting at most
// kLockWaitMs: false when it was not had.
bool Lock(int fd, int operation)
{
    // Uncontended, as nearly every key press is: one call and no timer.
    if (flock(fd, operation | LOCK_NB) == 0)
        return true;
    // No SA_RESTART: the alarm is what ends the wait.  Any error but a held
    // lock makes the blocking call below fail at once as well.
    struct sigaction action {};
    action.sa_handler = EndLockWait;
    if (sigaction(SIGALRM, &action, nullptr) != 0)
        return false;
    // The alarm repeats, so that one that came before flock began to wait
    // still ends the wait a moment later.
    itimerval timer{};
    timer.it_value.tv_sec = kLockWaitMs / 1000;
    timer.it_value.tv_usec = kLockWaitMs % 1000 * 1000;
    timer.it_interval.tv_usec = 10'000;
    if (setitimer(ITIMER_REAL, &timer, nullptr) != 0)
        return false;
    const int result = flock(fd, operation);
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    return result == 0;
}

} // namespace

std::int32_t ReadSysFile(const char *path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ReportOpenFailure(path);
        return -1;
    }
    bool empty = false;
    std::int32_t value = ReadValue(fd, empty);
    // A change empties the file for a moment when it writes (truncation, on
    // a file system other than sysfs), and holds the lock while it does: once
    // the lock is free, the file is whole.  Nothing was read, so fd still
    // stands at the start.
    if (empty && Lock(fd, LOCK_SH))
        value = ReadValue(fd, empty);
    close(fd);
    return value;
}

int LockSysFile(const char *path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        Lock(fd, LOCK_EX);
    return fd;
}

std::int32_t ReadSysFd(int fd)
{
    bool empty = false;
    return ReadValue(fd, empty);
}

int WriteSysFile(const char *path, std::int32_t value, RefusedOpen refused_open)
{
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%i\n", value);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Only a refusal for permission may be granted by someone else; any
        // other failure is the device's own answer.
        if ((errno == EACCES || errno == EPERM) && refused_open != nullptr && refused_open(value))
            return length;
        ReportOpenFailure(path);
        return -1;
    }
    // sysfs takes the value in one write and refuses a bad one right there.
    const bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
    const bool closed = close(fd) == 0;
    return written && closed ? length : -1;
}
