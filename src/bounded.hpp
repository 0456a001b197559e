// SPDX-License-Identifier: MIT
// Waits that end by a deadline whatever the caller set up: its signals, its
// timer slack, a call that blocks in the kernel.
#pragma once

#include <ctime>

// libc's functions that only an uncommon path needs (a wait, a runtime
// directory) are found when it is taken: every import is bound at start
// (-z now), on every key press.  Where dlsym is at hand already, that is
// (the build defines LUMADJUST_LATE_BOUND); the static build binds nothing
// at start.
#ifdef LUMADJUST_LATE_BOUND
#include <dlfcn.h>
#define LATE_BOUND(function) reinterpret_cast<decltype(&(function))>(dlsym(RTLD_DEFAULT, #function))
#else
#define LATE_BOUND(function) (&(function))
#endif

// Gives this process a timer slack of its own before it waits: the caller's
// is inherited (a service's TimerSlackNSec=) and may be seconds, which would
// stretch every poll past its deadline.  Costs one call, once.
void OwnTimerSlack();

// Runs work(argument) where every signal is blocked, in a thread of its
// own (or, built without dlsym, a child process), and waits for it until
// deadline.  Its result, 0 to 255, or -1 when it had not ended by then: the
// work goes on, so argument must outlive the call (static storage), and the
// process's exit ends it.
int RunBounded(int (*work)(void *), void *argument, const timespec &deadline);
