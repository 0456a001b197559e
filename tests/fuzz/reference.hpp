// SPDX-License-Identifier: MIT
// A plain decimal conversion written apart from the tool's own, so that the
// fuzz targets can check one against the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ReferenceNumber {
    bool has_digits;
    bool beyond_64_bits;
    std::size_t end;        // just past the last digit; 0 without digits
    std::int32_t saturated; // the value clamped to the 32-bit limits
};

// White space as the C locale has it.
inline bool IsReferenceSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// White space, one optional sign, digits; whatever follows is left alone.
inline ReferenceNumber ReferenceConvert(const std::string &text)
{
    std::size_t at = 0;
    while (at < text.size() && IsReferenceSpace(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // Past 2^63 no magnitude fits in 64 bits; stop counting there.
    constexpr std::uint64_t kCap = std::uint64_t{1} << 63;
    std::uint64_t magnitude = 0;
    bool beyond_cap = false;
    const std::size_t first_digit = at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const auto digit = static_cast<std::uint64_t>(text[at] - '0');
        if (beyond_cap || magnitude > (kCap - digit) / 10)
            beyond_cap = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    ReferenceNumber number{};
    number.has_digits = at > first_digit;
    if (!number.has_digits)
        return number;
    number.end = at;
    number.beyond_64_bits = beyond_cap || (!negative && magnitude == kCap);
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    if (magnitude >= limit)
        number.saturated = negative ? INT32_MIN : INT32_MAX;
    else
        number.saturated = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                                              : static_cast<std::int64_t>(magnitude));
    return number;
}
