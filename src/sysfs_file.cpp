#include "sysfs_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "saturate.hpp"

namespace {

// Holds the first line of a file.  Attribute lines are a few bytes, so the
// buffer starts on the stack and moves to the heap only for a longer line.
struct LineBuffer {
    char inline_storage[64];
    char *data = inline_storage;
    std::size_t capacity = sizeof inline_storage;
    std::size_t length = 0;

    // inline_storage is left unset, so that memcheck still sees a read of a
    // byte that was never filled.
    // cppcheck-suppress uninitMemberVar
    LineBuffer() = default;
    LineBuffer(const LineBuffer &) = delete;
    LineBuffer &operator=(const LineBuffer &) = delete;
    ~LineBuffer()
    {
        if (data != inline_storage)
            std::free(data);
    }
};

bool GrowLineBuffer(LineBuffer &line)
{
    if (line.capacity > SIZE_MAX / 2)
        return false;
    const std::size_t capacity = line.capacity * 2;
    char *grown = line.data == line.inline_storage ? static_cast<char *>(std::malloc(capacity))
                                                   : static_cast<char *>(std::realloc(line.data, capacity));
    if (grown == nullptr)
        return false;
    if (line.data == line.inline_storage)
        std::memcpy(grown, line.inline_storage, line.length);
    line.data = grown;
    line.capacity = capacity;
    return true;
}

// Reads up to and including the first line end, or to the end of the file.
// False when the file ends before its first character or reading fails.
bool ReadFirstLine(int fd, LineBuffer &line)
{
    for (;;) {
        if (line.capacity - line.length < 2 && !GrowLineBuffer(line))
            return false;
        char *chunk = line.data + line.length;
        const ssize_t count = read(fd, chunk, line.capacity - line.length - 1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            break;
        const auto *end = static_cast<char *>(std::memchr(chunk, '\n', static_cast<std::size_t>(count)));
        if (end != nullptr) {
            line.length += static_cast<std::size_t>(end - chunk) + 1;
            break;
        }
        line.length += static_cast<std::size_t>(count);
    }
    line.data[line.length] = '\0';
    return line.length > 0;
}

void ReportOpenFailure(const char *path)
{
    // NOLINTNEXTLINE(cert-err33-c): a message that fails to print has nowhere else to go
    std::fprintf(stderr, "\nCould not open the file %s\n", path);
}

} // namespace

std::int32_t ParseValueLine(const char *line)
{
    // strtoll stops at the 64-bit limits; go on to the 32-bit ones.
    return SaturateToInt32(std::strtoll(line, nullptr, 10));
}

std::int32_t ReadSysFile(const char *path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ReportOpenFailure(path);
        return -1;
    }
    LineBuffer line;
    const bool have_line = ReadFirstLine(fd, line);
    close(fd);
    return have_line ? ParseValueLine(line.data) : -1;
}

int WriteSysFile(const char *path, std::int32_t value)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        ReportOpenFailure(path);
        return -1;
    }
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%i\n", value);
    // sysfs takes the value in one write and refuses a bad one right there.
    const bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
    const bool closed = close(fd) == 0;
    return written && closed ? length : -1;
}
