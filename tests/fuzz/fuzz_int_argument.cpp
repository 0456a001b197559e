// SPDX-License-Identifier: MIT
// Fuzzes the conversion of an option argument: whatever the text, the
// verdict and the value must be those of the reference conversion.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "int_argument.hpp"
#include "reference.hpp"

namespace {

[[noreturn]] void Mismatch(const std::string &text, const char *what)
{
    (void)std::fprintf(stderr, "fuzz_int_argument: \"%s\": %s\n", text.c_str(), what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // An argument from the command line ends at its first NUL.
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(text.find('\0') == std::string::npos ? size : text.find('\0'));

    const IntArgument got = ConvertIntArgument(text.c_str());
    const ReferenceNumber want = ReferenceConvert(text);
    if (want.has_digits && want.beyond_64_bits) {
        if (got.error != IntArgumentError::OutOfRange || got.errnum != ERANGE)
            Mismatch(text, "a number beyond 64 bits was not refused as out of range");
        return 0;
    }
    if (!want.has_digits) {
        if (got.error != IntArgumentError::NoDigits)
            Mismatch(text, "a text without digits was not refused as such");
        return 0;
    }
    if (want.end != text.size()) {
        if (got.error != IntArgumentError::TrailingText)
            Mismatch(text, "text after the digits was not refused");
        return 0;
    }
    if (got.error != IntArgumentError::None)
        Mismatch(text, "a clean number was refused");
    if (got.value != want.saturated)
        Mismatch(text, "the value differs from the saturated reference value");
    return 0;
}
