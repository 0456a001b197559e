// SPDX-License-Identifier: MIT
/* The floor for bench/startup: the least a static program can do for
 * "lumadjust -i 50", so that what lumadjust costs beyond it is its own.
 * It makes the same opens, reads, lock, write and closes and nothing else:
 * no argument parsing (the 50 is built in; the two device files are its
 * arguments), no stdio, no messages.  The level's descriptor is kept, locked
 * and read again, as the tool does.  The press's own lock is the package's
 * file under /run, checked as the tool checks it, and the level's file is
 * then tried once as well; a wait polls, and only when a lock is taken. */

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int lock(int fd)
{
    for (int tries = 0; tries < 100; tries++) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        struct timespec pause = {0, 10000000};
        nanosleep(&pause, 0);
    }
    return -1;
}

static long read_fd(int fd)
{
    char text[64];
    ssize_t count = pread(fd, text, sizeof text, 0);
    if (count <= 0)
        return -1;
    long value = 0;
    for (ssize_t i = 0; i < count && text[i] >= '0' && text[i] <= '9'; i++)
        value = value * 10 + (text[i] - '0');
    return value;
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    int fd = open(argv[1], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 1;
    long max = read_fd(fd);
    close(fd);
    int held = open(argv[2], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (held < 0 || max < 0 || read_fd(held) < 0)
        return 1;
    int own = open("/run/lumadjust.lock", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status;
    if (own < 0 || fstat(own, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0 ||
        (status.st_mode & S_IRWXO) != 0 || lock(own) != 0)
        return 1;
    flock(held, LOCK_EX | LOCK_NB);
    long level = read_fd(held);
    level = level + 50 > max ? max : level + 50;

    char text[24];
    char *end = text + sizeof text;
    char *start = end;
    *--start = '\n';
    do
        *--start = (char)('0' + level % 10);
    while ((level /= 10) > 0);

    fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return 1;
    ssize_t written = write(fd, start, (size_t)(end - start));
    close(fd);
    close(held);
    close(own);
    return written == end - start ? 0 : 1;
}
