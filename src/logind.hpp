// Asking systemd-logind to set a backlight that this user may not write.
#pragma once

#include <cstdint>

// Has logind write value to the device name of subsystem for the session
// of the caller: true when it did.  logind does it only for the owner of the
// session in the foreground on the device's seat.  libsystemd is loaded by
// this call, not at start; the call waits at most two seconds, and only on a
// unix socket, the system bus's.
bool LogindSetBrightness(const char *subsystem, const char *name, std::uint32_t value);
