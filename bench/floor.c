/* The floor for bench/startup: the least a static program can do for
 * "lumadjust -i 50", so that what lumadjust costs beyond it is its own.
 * It makes the same opens, reads, lock, write and closes and nothing else:
 * no argument parsing (the 50 is built in; the two device files are its
 * arguments), no stdio, no messages.  The lock's wait is bounded by the same
 * alarm, armed only when the lock is taken. */

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

static void wake(int signal)
{
    (void)signal;
}

static void lock(int fd)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return;
    struct sigaction action = {.sa_handler = wake};
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, 0);
    struct itimerval timer = {.it_value = {1, 0}, .it_interval = {0, 10000}};
    setitimer(ITIMER_REAL, &timer, 0);
    flock(fd, LOCK_EX);
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, 0);
}

static long read_fd(int fd)
{
    char text[64];
    ssize_t count = read(fd, text, sizeof text);
    if (count <= 0)
        return -1;
    long value = 0;
    for (ssize_t i = 0; i < count && text[i] >= '0' && text[i] <= '9'; i++)
        value = value * 10 + (text[i] - '0');
    return value;
}

static long read_value(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    long value = read_fd(fd);
    close(fd);
    return value;
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    long max = read_value(argv[1]);
    long level = read_value(argv[2]);
    if (max < 0 || level < 0)
        return 1;
    int held = open(argv[2], O_RDONLY | O_CLOEXEC);
    if (held < 0)
        return 1;
    lock(held);
    level = read_fd(held);
    level = level + 50 > max ? max : level + 50;

    char text[24];
    char *end = text + sizeof text;
    char *start = end;
    *--start = '\n';
    do
        *--start = (char)('0' + level % 10);
    while ((level /= 10) > 0);

    int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return 1;
    ssize_t written = write(fd, start, (size_t)(end - start));
    close(fd);
    close(held);
    return written == end - start ? 0 : 1;
}
