/*
 * Runs one table of argument texts through two layers of the conversion. ConvertIntArgument is
 * called directly and judged by the error and value it returns. parseIntArgument goes through
 * RunCaptured, and ExpectedReaction turns the row's error into the output and ending it must show.
 * A new row is therefore checked by both tests. TooManyOptions takes no text and has a test of its
 * own.
 */
#include <cerrno>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "change_brightness.hpp"
#include "run_captured.hpp"

namespace {

struct ArgumentCase {
    const char *text;
    IntArgumentError error;
    // Compared only when error is None; the other rows hold 0 as a filler.
    std::int32_t value;
};

// Leading blanks are skipped but trailing ones are not, so "  12" gives 12 and "12 " is
// TrailingText. In base 10, "0x10" stops after the 0 and leaves "x10".
const ArgumentCase kCases[] = {
    {"50", IntArgumentError::None, 50},
    {"0", IntArgumentError::None, 0},
    {"  12", IntArgumentError::None, 12},
    {"+5", IntArgumentError::None, 5},
    {"-5", IntArgumentError::None, -5},
    {"-1", IntArgumentError::None, -1},
    // Beyond 32 bits saturates: wrapping would turn these into -1 and 0.
    {"4294967295", IntArgumentError::None, INT32_MAX},
    {"4294967296", IntArgumentError::None, INT32_MAX},
    {"-4294967297", IntArgumentError::None, INT32_MIN},
    {"9223372036854775807", IntArgumentError::None, INT32_MAX},
    {"-9223372036854775808", IntArgumentError::None, INT32_MIN},
    {"9223372036854775808", IntArgumentError::OutOfRange, 0},
    {"-9223372036854775809", IntArgumentError::OutOfRange, 0},
    {"99999999999999999999", IntArgumentError::OutOfRange, 0},
    {"", IntArgumentError::NoDigits, 0},
    {"x", IntArgumentError::NoDigits, 0},
    {" ", IntArgumentError::NoDigits, 0},
    {"+", IntArgumentError::NoDigits, 0},
    {"12x", IntArgumentError::TrailingText, 0},
    {"12 ", IntArgumentError::TrailingText, 0},
    {"12\n", IntArgumentError::TrailingText, 0},
    {"0x10", IntArgumentError::TrailingText, 0},
    {"1e3", IntArgumentError::TrailingText, 0},
};

TEST(ConvertIntArgument, ClassifiesEveryText)
{
    for (const ArgumentCase &test : kCases) {
        const IntArgument argument = ConvertIntArgument(test.text);
        EXPECT_EQ(argument.error, test.error) << '"' << test.text << '"';
        if (test.error == IntArgumentError::None) {
            EXPECT_EQ(argument.value, test.value) << '"' << test.text << '"';
        }
        if (test.error == IntArgumentError::OutOfRange) {
            EXPECT_EQ(argument.errnum, ERANGE) << '"' << test.text << '"';
        }
    }
}

struct Reaction {
    bool returns;
    const char *out;
    const char *err;
};

Reaction ExpectedReaction(IntArgumentError error)
{
    switch (error) {
    case IntArgumentError::None:
        return {true, "", ""};
    case IntArgumentError::OutOfRange:
        // The words after the colon are the C library's own text for ERANGE, so they depend on the
        // library and locale.
        return {false, "", "strtol: Numerical result out of range\n"};
    case IntArgumentError::NoDigits:
        return {false, "", "No digits were found\n"};
    case IntArgumentError::TrailingText:
        // Unlike the other two messages, this one is expected on standard output.
        return {false, "Non digit in decimal value\n", ""};
    }
    return {};
}

TEST(parseIntArgument, ReturnsOrExitsWithItsMessage)
{
    for (const ArgumentCase &test : kCases) {
        const Reaction expected = ExpectedReaction(test.error);
        // A rejected text ends in std::exit, which would end the test program if called directly.
        const Captured run = RunCaptured([&] { return parseIntArgument(test.text); });
        const std::string label = std::string("\"") + test.text + '"';
        EXPECT_EQ(run.returned, expected.returns) << label;
        if (expected.returns) {
            EXPECT_EQ(run.value, test.value) << label;
        } else {
            EXPECT_EQ(run.exit_status, 1) << label;
        }
        EXPECT_EQ(run.out, expected.out) << label;
        EXPECT_EQ(run.err, expected.err) << label;
    }
}

TEST(TooManyOptions, PrintsOnStandardOutputAndExits)
{
    // The return type is spelled out because a body without a return statement would deduce void.
    const Captured run = RunCaptured([]() -> long long { TooManyOptions(); });
    EXPECT_FALSE(run.returned);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "Increment, Decrement and Set are mutually exclusive options\n");
    EXPECT_EQ(run.err, "");
}

} // namespace
