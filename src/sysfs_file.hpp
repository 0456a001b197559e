// SPDX-License-Identifier: MIT
// Reading and writing one integer in a sysfs attribute file, and the locks
// that give presses their turns.  Only OpenSysFile (and so ReadSysFile) and
// ReportOpenFailure print; nothing waits past the deadline it is given.
#pragma once

#include <cstdint>
#include <ctime>

// How long a press waits, in all, for whatever it waits for: a value file, a
// FIFO's silent writer, a lock, logind's change to show in the file.  A
// press waits behind another for a few milliseconds when it writes directly,
// for some hundreds through logind; past this the holder is stuck or the
// queue longer than anyone holding a key wants, and the press gives up.
constexpr long kPressWaitMs = 1000;

// Opens path for reading without waiting: a FIFO there cannot hold the run.
// The descriptor, or -1 with "Could not open the file" printed.
int OpenSysFile(const char *path);

// The value on the first line of fd, read from its start; reads no further
// than the number, so a file without end is no danger.  A line without
// digits (letters, blanks, a sign alone) reads as 0.  -1 for a file that is
// empty, fails to read before its number ends, or gives nothing by
// deadline; or the negative number the file holds.
// A file found empty (another press's write, on anything but sysfs) is
// read again once the write that holds its lock is done, or its bytes are
// back.
std::int32_t ReadSysFd(int fd, const timespec &deadline);

// OpenSysFile, ReadSysFd and close.
std::int32_t ReadSysFile(const char *path, const timespec &deadline);

// The lock that orders a user's presses where no stranger can hold it: the
// package's file under /run for root and the group that may write, else a
// file in the user's own runtime directory.  -1 where neither can be had
// (cron, ssh without a session): the brightness file is then the lock.
int OpenPressLock();

// Takes the exclusive lock that every change holds from its second read
// through its write, logind's call and the read-back after it, so that no
// press undoes another: on the press's own lock, or on the
// brightness file where there is none.  Presses have their turns in the
// order they came; waits until deadline at most and needs no signal.
// Closing fd frees it.
bool LockPress(int fd, const timespec &deadline);

// Under the press's own lock, the brightness file's as well for a moment,
// so that presses of other users mostly keep their order too; without it
// the press goes on.
void TryLockSysFd(int fd, const timespec &deadline);

// ReadSysFd for the holder of the lock: no other change writes meanwhile.
std::int32_t RereadSysFd(int fd, const timespec &deadline);

enum class WriteOutcome {
    Written,
    Refused,  // the open was refused for permission, which logind may grant
    Unopened, // the open failed otherwise: the device's own answer
    Failed,   // the device refused the value, took part of it, or failed its close
};

// Replaces the content of path with value and a line end; a missing file is
// made (mode 0666 less the umask), as for any file opened to be written.
WriteOutcome WriteSysFile(const char *path, std::int32_t value);

// "Could not open the file" and path, on standard error.
void ReportOpenFailure(const char *path);
