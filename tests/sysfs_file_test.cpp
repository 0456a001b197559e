#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run_captured.hpp"
#include "sysfs_file.hpp"

namespace {

// A value file under /tmp, which every user can reach.
class ValueFile {
public:
    explicit ValueFile(const std::string &content)
    {
        char name[] = "/tmp/lumadjust-value-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
            std::abort();
        close(fd);
        path_ = name;
    }
    ~ValueFile() { unlink(path_.c_str()); }
    ValueFile(const ValueFile &) = delete;
    ValueFile &operator=(const ValueFile &) = delete;

    const char *path() const { return path_.c_str(); }
    std::string content() const
    {
        std::FILE *file = std::fopen(path(), "r");
        return file != nullptr ? ReadAll(file) : "<missing>";
    }

private:
    std::string path_;
};

std::string OpenFailure(const char *path)
{
    return std::string("\nCould not open the file ") + path + "\n";
}

// The descriptors this process holds, so that a call that leaves one open shows.
long long OpenDescriptors()
{
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        std::abort();
    long long count = 0;
    // One thread, and readdir_r is deprecated.
    // cppcheck-suppress readdirCalled
    while (readdir(fds) != nullptr)
        ++count;
    closedir(fds);
    return count;
}

// Root ignores file modes; drop to nobody so that they count.
void BecomeUnprivileged()
{
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        std::abort();
}

struct ReadCase {
    const char *name;
    std::string content;
    std::int32_t expected;
};

const ReadCase kReadCases[] = {
    {"plain", "937\n", 937},
    {"no line end", "12", 12},
    {"leading blanks", " \t 42\n", 42},
    {"trailing text", "12abc\n", 12},
    {"letters only", "abc\n", 0},
    {"empty first line", "\n5\n", 0},
    {"only the first line", "7\n8\n", 7},
    {"plus sign", "+5\n", 5},
    {"negative", "-5\n", -5},
    {"empty file", "", -1},
    {"long first line", std::string(5000, ' ') + "123\n", 123},
    {"number after a long line", std::string(5000, 'x') + "\n9\n", 0},
    {"above 32 bits", "4294967296\n", INT32_MAX},
    {"below 32 bits", "-4294967296\n", INT32_MIN},
    {"above 64 bits", "99999999999999999999\n", INT32_MAX},
    {"far beyond 64 bits", std::string(5000, '9') + "x\n", INT32_MAX},
    {"far below 64 bits", "-" + std::string(5000, '9') + "\n", INT32_MIN},
    {"vertical tab and form feed are blanks", "\v\f\r7\n", 7},
    {"first line of blanks", " \t\n5\n", 0},
    {"NUL ends the number", std::string("12") + '\0' + "34\n", 12},
    {"NUL before the digits", std::string(" ") + '\0' + "34\n", 0},
    {"sign alone", "-\n", 0},
    {"two signs", "+-5\n", 0},
    {"blank after the sign", "- 5\n", 0},
    {"no line end after the sign", "-", 0},
    {"blanks alone, no line end", "   ", 0},
};

TEST(ReadSysFile, ConvertsTheFirstLine)
{
    for (const ReadCase &test : kReadCases) {
        ValueFile file(test.content);
        const Captured run = RunCaptured([&] { return ReadSysFile(file.path()); });
        EXPECT_TRUE(run.returned) << test.name;
        EXPECT_EQ(run.value, test.expected) << test.name;
        EXPECT_EQ(run.out + run.err, "") << test.name;
    }
}

// The file is read in chunks: a number of every length across the first
// chunk boundaries, with the line end and without, must come out whole.
// Called directly, so that a leak shows in this process.
TEST(ReadSysFile, LinesOfEveryLength)
{
    for (std::size_t length = 1; length <= 600; ++length) {
        for (const char *rest : {"", "\n", "\n99\n"}) {
            // Leading zeros leave the value as it is.
            ValueFile file(std::string(length - 1, '0') + "7" + rest);
            EXPECT_EQ(ReadSysFile(file.path()), 7) << length << " characters, then \"" << rest << '"';
        }
    }
}

// Every file a call opens is closed before it returns, whatever the file
// held and whether the call failed.
TEST(SysFile, LeavesNoDescriptorOpen)
{
    ValueFile unreadable("900\n");
    chmod(unreadable.path(), 0200);
    ValueFile read_only("400\n");
    chmod(read_only.path(), 0444);
    for (const ReadCase &test : kReadCases) {
        ValueFile file(test.content);
        const Captured run = RunCaptured([&] {
            const long long before = OpenDescriptors();
            ReadSysFile(file.path());
            WriteSysFile(file.path(), 5);
            return OpenDescriptors() - before;
        });
        EXPECT_EQ(run.value, 0) << test.name;
    }
    const Captured run = RunCaptured([&] {
        BecomeUnprivileged();
        const long long before = OpenDescriptors();
        ReadSysFile("/tmp/lumadjust-no-such-dir/brightness");
        ReadSysFile("/tmp");
        ReadSysFile(unreadable.path());
        WriteSysFile("/dev/full", 450);
        WriteSysFile(read_only.path(), 450);
        WriteSysFile("/tmp/lumadjust-no-such-dir/brightness", 450);
        return OpenDescriptors() - before;
    });
    EXPECT_TRUE(run.returned);
    EXPECT_EQ(run.value, 0) << "after the failures";
}

TEST(ReadSysFile, MissingFileNamesThePath)
{
    const char *path = "/tmp/lumadjust-no-such-dir/brightness";
    const Captured run = RunCaptured([&] { return ReadSysFile(path); });
    EXPECT_EQ(run.value, -1);
    EXPECT_EQ(run.err, OpenFailure(path));
    EXPECT_EQ(run.out, "");
}

TEST(ReadSysFile, DirectoryYieldsNoLine)
{
    const Captured run = RunCaptured([] { return ReadSysFile("/tmp"); });
    EXPECT_EQ(run.value, -1);
    EXPECT_EQ(run.out + run.err, "");
}

TEST(ReadSysFile, UnreadableFileIsAnOpenFailure)
{
    ValueFile file("900\n");
    chmod(file.path(), 0200);
    const Captured run = RunCaptured([&] {
        BecomeUnprivileged();
        return ReadSysFile(file.path());
    });
    EXPECT_EQ(run.value, -1);
    EXPECT_EQ(run.err, OpenFailure(file.path()));
}

TEST(ParseValueLine, MatchesTheFileReading)
{
    EXPECT_EQ(ParseValueLine("  -12 apples"), -12);
    EXPECT_EQ(ParseValueLine(""), 0);
    EXPECT_EQ(ParseValueLine("2147483647"), INT32_MAX);
    EXPECT_EQ(ParseValueLine("2147483648"), INT32_MAX);
    EXPECT_EQ(ParseValueLine("-2147483649"), INT32_MIN);
    EXPECT_EQ(ParseValueLine("  7\n8"), 7);
    EXPECT_EQ(ParseValueLine("\n7"), 0);
    for (const ReadCase &test : kReadCases) {
        if (test.expected >= 0 && test.content.find('\0') == std::string::npos) {
            EXPECT_EQ(ParseValueLine(test.content.c_str()), test.expected) << test.name;
        }
    }
}

struct WriteCase {
    std::int32_t value;
    const char *text;
};

TEST(WriteSysFile, WritesOneDecimalLine)
{
    const WriteCase cases[] = {{0, "0\n"}, {450, "450\n"}, {-7, "-7\n"}, {INT32_MIN, "-2147483648\n"}};
    for (const WriteCase &test : cases) {
        ValueFile file("123456789 old content\n");
        const Captured run = RunCaptured([&] { return WriteSysFile(file.path(), test.value); });
        EXPECT_EQ(run.value, static_cast<long long>(std::string(test.text).size())) << test.text;
        EXPECT_EQ(file.content(), test.text);
        EXPECT_EQ(run.out + run.err, "");
    }
}

TEST(WriteSysFile, CreatesAMissingFile)
{
    std::string path;
    {
        ValueFile file("");
        path = file.path();
    }
    // No umask, so that the mode the file is created with shows whole: 0666,
    // as fopen's "w" gives it.
    const Captured run = RunCaptured([&] {
        umask(0);
        return WriteSysFile(path.c_str(), 5);
    });
    EXPECT_EQ(run.value, 2);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666U);
    std::FILE *created = std::fopen(path.c_str(), "r");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(ReadAll(created), "5\n");
    unlink(path.c_str());
}

TEST(WriteSysFile, RefusedWriteIsAFailure)
{
    // /dev/full takes the open and refuses the data, as sysfs does with a bad value.
    const Captured run = RunCaptured([] { return WriteSysFile("/dev/full", 450); });
    EXPECT_TRUE(run.returned);
    EXPECT_LT(run.value, 0);
    EXPECT_EQ(run.out + run.err, "");
}

TEST(WriteSysFile, ReadOnlyFileIsLeftAlone)
{
    ValueFile file("400\n");
    chmod(file.path(), 0444);
    const Captured run = RunCaptured([&] {
        BecomeUnprivileged();
        return WriteSysFile(file.path(), 450);
    });
    EXPECT_EQ(run.value, -1);
    EXPECT_EQ(run.err, OpenFailure(file.path()));
    EXPECT_EQ(file.content(), "400\n");
}

} // namespace
