// SPDX-License-Identifier: MIT
// The strict conversion of an option argument, kept apart so that its fuzz
// target reaches it without the rest of the program.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "saturate.hpp"

enum class IntArgumentError { None, OutOfRange, NoDigits, TrailingText };

struct IntArgument {
    IntArgumentError error;
    int errnum;         // the conversion's errno, for OutOfRange
    std::int32_t value; // saturated to 32 bits, for None
};

// Converts an option argument without printing or exiting.
inline IntArgument ConvertIntArgument(const char *text)
{
    char *end = nullptr;
    // errno may hold what an earlier call left, such as an interrupted read.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    const int errnum = errno;
    // Before errno: musl's strtoll, for one, sets EINVAL when it finds no digit.
    if (end == text)
        return {IntArgumentError::NoDigits, 0, 0};
    if ((errnum == ERANGE && (value == LLONG_MAX || value == LLONG_MIN)) || (errnum != 0 && value == 0))
        return {IntArgumentError::OutOfRange, errnum, 0};
    if (*end != '\0')
        return {IntArgumentError::TrailingText, 0, 0};
    // Saturate rather than wrap: 4294967295 must not turn into -1, "not given".
    return {IntArgumentError::None, 0, SaturateToInt32(value)};
}
