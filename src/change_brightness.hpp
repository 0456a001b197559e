// The command-line conversions of lumadjust, shared with its tests.
#pragma once

#include <cstdint>

enum class IntArgumentError { None, OutOfRange, NoDigits, TrailingText };

struct IntArgument {
    IntArgumentError error;
    int errnum;         // the conversion's errno, for OutOfRange
    std::int32_t value; // saturated to 32 bits, for None
};

// Converts an option argument without printing or exiting.
IntArgument ConvertIntArgument(const char *text);

// Converts an option argument, or prints why it is no number and exits 1.
std::int32_t parseIntArgument(const char *text);

// Prints that the amount options exclude each other and exits 1.
[[noreturn]] void TooManyOptions();
