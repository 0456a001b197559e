// Reading and writing one integer in a sysfs attribute file.
#pragma once

#include <cstdint>

// The value on the first line of path, or -1 when the file fails to open,
// is empty or fails to read before its number ends.  Reads no further than
// the number, so a file without end is no danger.  Prints a message of its
// own only when the open fails.  A file found empty is read again once no
// change of LockSysFile holds it.
std::int32_t ReadSysFile(const char *path);

// How long a change waits for another to finish with the file.  A press
// waits behind another for a few milliseconds; a holder that keeps it this
// long is stuck (stopped, or anyone at all who can read the file), and the
// change goes on without the lock rather than hang.
constexpr long kLockWaitMs = 1000;

// Opens path for reading and takes an exclusive lock on it, waiting at most
// kLockWaitMs: the descriptor, locked or not, or -1 with no message when the
// file fails to open.  Every change holds it from its read to its write, so
// that no press undoes another; closing the descriptor frees it.
int LockSysFile(const char *path);

// The value that the rest of fd holds, read as ReadSysFile reads a file.
std::int32_t ReadSysFd(int fd);

// Sets value another way when the file refuses to open for writing for lack
// of permission: true when it did.
using RefusedOpen = bool (*)(std::int32_t value);

// Replaces the content of path with value and a line end.  Returns the
// number of characters written, or a negative value when the file fails to
// open or refuses the value.  When the open is refused for permission and
// refused_open sets the value, that counts as written and no message is
// printed.
int WriteSysFile(const char *path, std::int32_t value, RefusedOpen refused_open = nullptr);
