/* The floor for bench/startup: the least a static program can do for
 * "lumadjust -i 50", so that what lumadjust costs beyond it is its own.
 * It makes the same opens, reads, write and closes and nothing else: no
 * argument parsing (the 50 is built in; the two device files are its
 * arguments), no stdio, no messages. */

#include <fcntl.h>
#include <unistd.h>

static long read_value(const char *path)
{
    char text[64];
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t count = read(fd, text, sizeof text);
    close(fd);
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
    long max = read_value(argv[1]);
    long level = read_value(argv[2]);
    if (max < 0 || level < 0)
        return 1;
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
    return written == end - start ? 0 : 1;
}
