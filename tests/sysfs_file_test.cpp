#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// The line buffer grows as the line needs: every length across its first
// growths, with the line end and without, must land inside it.  Called
// directly, so that a leak shows in this process.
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
    const Captured run = RunCaptured([&] { return WriteSysFile(path.c_str(), 5); });
    EXPECT_EQ(run.value, 2);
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
