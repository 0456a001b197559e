// SPDX-License-Identifier: MIT
// Fuzzes the reading of a value file through the real ReadSysFile, so that
// the number is taken across chunk boundaries and the read stops where it
// ends, as on the device: the result must be that of the reference
// conversion of the whole first line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "reference.hpp"
#include "deadline.hpp"
#include "sysfs_file.hpp"

namespace {

// One memory-backed file for the whole run, reopened by path for each input.
const std::string &ValueFilePath()
{
    static const std::string path = [] {
        const int fd = memfd_create("lumadjust-value", 0);
        if (fd < 0)
            std::abort();
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void Fill(const std::string &path, const std::uint8_t *data, std::size_t size)
{
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string &path = ValueFilePath();
    Fill(path, data, size);

    const std::int32_t got = ReadSysFile(path.c_str(), After(kPressWaitMs));
    const std::string content(reinterpret_cast<const char *>(data), size);
    const std::size_t line_end = content.find('\n');
    const std::string first_line = line_end == std::string::npos ? content : content.substr(0, line_end + 1);
    const ReferenceNumber number = ReferenceConvert(first_line);
    // An empty file yields no line; a line without digits reads as 0.
    const std::int32_t want = size == 0 ? -1 : number.has_digits ? number.saturated : 0;
    if (got != want) {
        (void)std::fprintf(stderr, "fuzz_value_file: read %d, expected %d from %zu bytes\n",
                           static_cast<int>(got), static_cast<int>(want), size);
        std::abort();
    }
    return 0;
}
