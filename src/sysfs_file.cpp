// SPDX-License-Identifier: MIT
#include "sysfs_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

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

// The longest pause between two tries for the lock: short enough for the
// next press of a queue, long enough that dozens of waiters cost no CPU.
constexpr long kLockPauseMaxMs = 16;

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

// Takes a lock of kind operation (LOCK_SH, LOCK_EX) on fd by deadline.  A
// blocking flock would need a signal to end it, and the signals are the
// caller's to block, ignore or time; so the wait tries again after pauses
// that grow.  Uncontended, as nearly every press is, it is one call.
bool Lock(int fd, int operation, const timespec &deadline)
{
    for (long pause = 1;; pause = std::min(pause * 2, kLockPauseMaxMs)) {
        if (flock(fd, operation | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK)
            return false;
        const long left = MsLeft(deadline);
        if (left == 0)
            return false;
        const long ms = std::min(pause, left);
        const timespec nap{ms / 1000, ms % 1000 * 1'000'000};
        nanosleep(&nap, nullptr);
    }
}

} // namespace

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
    // A change empties a file other than a sysfs attribute for a moment when
    // it writes, and holds the lock while it does: once the lock is had, the
    // file is whole.  It is let go at once, so that no report or help is
    // printed under it.
    if (empty && Lock(fd, LOCK_SH, deadline)) {
        value = ReadValue(fd, deadline, empty);
        flock(fd, LOCK_UN);
    }
    return value;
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

bool LockSysFd(int fd, const timespec &deadline)
{
    return Lock(fd, LOCK_EX, deadline);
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
