// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstdint>

// Numbers beyond 32 bits end at the nearest limit instead of wrapping.
constexpr std::int32_t SaturateToInt32(long long value)
{
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}
