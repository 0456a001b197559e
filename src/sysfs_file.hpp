// Reading and writing one integer in a sysfs attribute file.
#pragma once

#include <cstdint>

// The value on the first line of path, or -1 when the file fails to open,
// is empty or fails to read before its number ends.  Reads no further than
// the number, so a file without end is no danger.  Prints a message of its
// own only when the open fails.
std::int32_t ReadSysFile(const char *path);

// Sets value another way when the file refuses to open for writing for lack
// of permission: true when it did.
using RefusedOpen = bool (*)(std::int32_t value);

// Replaces the content of path with value and a line end.  Returns the
// number of characters written, or a negative value when the file fails to
// open or refuses the value.  When the open is refused for permission and
// refused_open sets the value, that counts as written and no message is
// printed.
int WriteSysFile(const char *path, std::int32_t value, RefusedOpen refused_open = nullptr);
