// SPDX-License-Identifier: MIT
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "deadline.hpp"
#include "run_captured.hpp"
#include "sysfs_file.hpp"

namespace {

std::int32_t Read(const char *path)
{
    return ReadSysFile(path, After(kPressWaitMs));
}

// A value file in the temporary folder.
class ValueFile {
public:
    explicit ValueFile(const std::string &content)
    {
        std::string name = TempDir() + "/lumadjust-value-XXXXXX";
        const int fd = mkstemp(name.data());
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

// The file is read in chunks: a number of every length across the first
// chunk boundaries, with the line end and without, must come out whole.
// Called directly, so that a leak shows in this process.
TEST(ReadSysFile, LinesOfEveryLength)
{
    for (std::size_t length = 1; length <= 600; ++length) {
        for (const char *rest : {"", "\n", "\n99\n"}) {
            // Leading zeros leave the value as it is.
            ValueFile file(std::string(length - 1, '0') + "7" + rest);
            EXPECT_EQ(Read(file.path()), 7) << length << " characters, then \"" << rest << '"';
        }
    }
}

// Every file a call opens is closed before it returns, whatever the file
// held and whether the call failed.
TEST(SysFile, LeavesNoDescriptorOpen)
{
    for (const char *content : {"937\n", "", "abc\n", "-5\n", "99999999999999999999\n"}) {
        ValueFile file(content);
        const Captured run = RunCaptured([&] {
            const long long before = OpenDescriptors();
            Read(file.path());
            WriteSysFile(file.path(), 5);
            return OpenDescriptors() - before;
        });
        EXPECT_EQ(run.value, 0) << '"' << content << '"';
    }
    // Each fails for root as well: a file missing, a directory, a device
    // that refuses the data.
    const Captured run = RunCaptured([&] {
        const long long before = OpenDescriptors();
        const std::string dir = TempDir();
        const std::string missing = dir + "/lumadjust-no-such-dir/brightness";
        Read(missing.c_str());
        Read(dir.c_str());
        WriteSysFile("/dev/full", 450);
        WriteSysFile(dir.c_str(), 450);
        WriteSysFile(missing.c_str(), 450);
        return OpenDescriptors() - before;
    });
    EXPECT_TRUE(run.returned);
    EXPECT_EQ(run.value, 0) << "after the failures";
}

TEST(ReadSysFile, DirectoryYieldsNoLine)
{
    const Captured run = RunCaptured([] { return Read(TempDir().c_str()); });
    EXPECT_EQ(run.value, -1);
    EXPECT_EQ(run.out + run.err, "");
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
        const Captured run =
            RunCaptured([&] { return WriteSysFile(file.path(), test.value) == WriteOutcome::Written; });
        EXPECT_EQ(run.value, 1) << test.text;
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
        return WriteSysFile(path.c_str(), 5) == WriteOutcome::Written;
    });
    EXPECT_EQ(run.value, 1);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666U);
    std::FILE *created = std::fopen(path.c_str(), "r");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(ReadAll(created), "5\n");
    unlink(path.c_str());
}

} // namespace
