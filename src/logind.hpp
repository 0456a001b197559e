// SPDX-License-Identifier: MIT
// Asking systemd-logind to set a backlight that this user may not write.
#pragma once

#include <cstdint>

enum class LogindAnswer {
    Granted,
    Refused,    // said no, or could not be asked at all
    Unanswered, // asked, and no answer came in time: it may still act on it
};

// Has logind write value to the device name of subsystem for the session
// of the caller.  logind does it only for the owner of the session in the
// foreground on the device's seat.  libsystemd is loaded by this call, not
// at start; the call waits at most two seconds, and only on a unix socket,
// the system bus's.
LogindAnswer LogindSetBrightness(const char *subsystem, const char *name, std::uint32_t value);
