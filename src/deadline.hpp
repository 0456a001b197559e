// SPDX-License-Identifier: MIT
// Points in time that a key press's waits end by: a press must never hang.
#pragma once

#include <cstdint>
#include <ctime>

// The monotonic clock is read through the vDSO: no system call.
inline timespec Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

inline timespec After(long milliseconds)
{
    timespec deadline = Now();
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += milliseconds % 1000 * 1'000'000;
    if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_nsec -= 1'000'000'000;
        ++deadline.tv_sec;
    }
    return deadline;
}

// The time left until deadline, zero once it has passed.  Seconds and
// nanoseconds stay apart, so that a 32-bit build divides no 64-bit number
// (which would need libgcc_s).
inline timespec Left(const timespec &deadline)
{
    const timespec now = Now();
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
        left.tv_nsec += 1'000'000'000;
        --left.tv_sec;
    }
    return left.tv_sec < 0 ? timespec{} : left;
}

// For sd_bus_wait.
inline std::uint64_t UsecLeft(const timespec &deadline)
{
    const timespec left = Left(deadline);
    return static_cast<std::uint64_t>(left.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(left.tv_nsec / 1'000);
}

// For poll(2) and the lock's pauses, rounded up; the waits are seconds long.
inline long MsLeft(const timespec &deadline)
{
    const timespec left = Left(deadline);
    return static_cast<long>(left.tv_sec) * 1000 + (left.tv_nsec + 999'999) / 1'000'000;
}
