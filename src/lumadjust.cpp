// SPDX-License-Identifier: MIT
// lumadjust: read, set, raise or lower the Intel panel backlight.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <argp.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "config.h"
#include "deadline.hpp"
#include "int_argument.hpp"
#if LUMADJUST_LOGIND
#include "logind.hpp"
#endif
#include "sysfs_file.hpp"

const char *argp_program_version = "lumadjust " LUMADJUST_VERSION;
const char *argp_program_bug_address = LUMADJUST_BUG_ADDRESS;

constexpr const char *kMaxBrightnessPath = "/sys/class/backlight/intel_backlight/max_brightness";
constexpr const char *kBrightnessPath = "/sys/class/backlight/intel_backlight/brightness";

namespace {

// The value of an amount option that was not given.
constexpr std::int32_t kNotGiven = -1;

struct Arguments {
    std::int32_t verbose;
    std::int32_t increment;
    std::int32_t decrement;
    std::int32_t set;
};

// The exclusion's test: only -1 is not given at all, so -i -1 -d 3 passes.
bool NotMinusOne(std::int32_t amount)
{
    return amount != kNotGiven;
}

// The flow's test: a negative amount counts as not asked for.
bool NonNegative(std::int32_t amount)
{
    return amount >= 0;
}

constexpr char doc[] =
    "lumadjust -- Read, set, increment, or decrement the backlight on Intel graphics based displays";
constexpr char args_doc[] = "";

constexpr argp_option options[] = {
    {"verbose", 'v', nullptr, 0, "Produce verbose output", 0},
    {"inc", 'i', "INT", 0, "Increment", 0},
    {"dec", 'd', "INT", 0, "Decrement", 0},
    {"set", 's', "INT", 0, "Set", 0},
    {nullptr, 0, nullptr, 0, nullptr, 0},
};

// Converts an option argument, or prints why it is no number and exits 1.
std::int32_t parseIntArgument(const char *text)
{
    const IntArgument argument = ConvertIntArgument(text);
    switch (argument.error) {
    case IntArgumentError::None:
        return argument.value;
    case IntArgumentError::OutOfRange:
        errno = argument.errnum;
        std::perror("strtol");
        break;
    case IntArgumentError::NoDigits:
        std::fputs("No digits were found\n", stderr);
        break;
    case IntArgumentError::TrailingText:
        std::puts("Non digit in decimal value");
        break;
    }
    std::exit(EXIT_FAILURE);
}

[[noreturn]] void TooManyOptions()
{
    std::puts("Increment, Decrement and Set are mutually exclusive options");
    std::exit(EXIT_FAILURE);
}

// The other two amounts are checked before arg is converted, so that a second
// amount option is refused even when its argument is no number.
std::int32_t AmountArgument(const char *arg, std::int32_t other, std::int32_t another)
{
    if (NotMinusOne(other) || NotMinusOne(another))
        TooManyOptions();
    return parseIntArgument(arg);
}

error_t parse_opt(int key, char *arg, argp_state *state)
{
    auto *request = static_cast<Arguments *>(state->input);
    switch (key) {
    case 'v':
        request->verbose = 1;
        return 0;
    case 'i':
        request->increment = AmountArgument(arg, request->decrement, request->set);
        return 0;
    case 'd':
        request->decrement = AmountArgument(arg, request->increment, request->set);
        return 0;
    case 's':
        request->set = AmountArgument(arg, request->decrement, request->increment);
        return 0;
    case ARGP_KEY_ARG:
        argp_usage(state);
        return 0;
    case ARGP_KEY_NO_ARGS:
        return 0;
    default:
        return ARGP_ERR_UNKNOWN;
    }
}

bool ChangeRequested(const Arguments &request)
{
    return NonNegative(request.increment) || NonNegative(request.decrement) || NonNegative(request.set);
}

std::int32_t AdjustedLevel(std::int32_t current, std::int32_t max, const Arguments &request)
{
    // 64 bits, so that no amount overflows before the clamp.
    std::int64_t level = current;
    if (NonNegative(request.increment))
        level += request.increment;
    if (NonNegative(request.decrement))
        level -= request.decrement;
    if (NonNegative(request.set))
        level = request.set;
    // Not std::clamp: max is known to be no less than 0 only in main, and a
    // distribution's _GLIBCXX_ASSERTIONS would check it here through
    // libstdc++.so.
    return static_cast<std::int32_t>(std::min<std::int64_t>(std::max<std::int64_t>(level, 0), max));
}

// Runs at every exit, argp's and parseIntArgument's included: output lost to
// a full disk or a closed descriptor must not pass for success.
void CloseStdout()
{
    // Nothing was ever written (no buffer yet): nothing to check, and the
    // key-press path makes no system call for it.
    if (__fbufsize(stdout) == 0)
        return;
    const bool pending = __fpending(stdout) != 0;
    const bool failed_before = std::ferror(stdout) != 0;
    errno = 0;
    const bool close_failed = std::fclose(stdout) != 0;
    // EBADF with nothing left to write: stdout was closed and never needed.
    if (!failed_before && (!close_failed || (!pending && errno == EBADF)))
        return;
    // An error seen by an earlier flush has left no error number behind.
    if (close_failed)
        std::fprintf(stderr, "lumadjust: write error: %s\n", std::strerror(errno));
    else
        std::fputs("lumadjust: write error\n", stderr);
    _exit(EXIT_FAILURE);
}

} // namespace

// Outside the namespace, where the name stands for the variable and not for
// argp's struct; constexpr gives it internal linkage all the same.
constexpr struct argp argp = {options, parse_opt, args_doc, doc, nullptr, nullptr, nullptr};

namespace {

// The maximum, then the level from a descriptor that stays open, since a
// change locks it: both come before the command line, so even --help needs
// the device.  The descriptor, or -1 once the failure was told.
int ReadDevice(std::int32_t &max, std::int32_t &level, const timespec &deadline)
{
    max = ReadSysFile(kMaxBrightnessPath, deadline);
    if (max < 0)
        return -1;
    const int level_fd = OpenSysFile(kBrightnessPath);
    if (level_fd < 0)
        return -1;
    level = ReadSysFd(level_fd, deadline);
    if (level < 0) {
        close(level_fd);
        return -1;
    }
    return level_fd;
}

// argp ends the process itself on every usage error; what it returns is a
// failure of its own, such as memory running out before it parsed.
bool ParseCommandLine(int argc, char **argv, Arguments &arguments)
{
    // The help is laid out as this tool wants it: argp's own layout settings
    // can crash it or make it write without end.
    unsetenv("ARGP_HELP_FMT");
    if (const error_t failure = argp_parse(&argp, argc, argv, 0, nullptr, &arguments); failure != 0) {
        std::fprintf(stderr, "lumadjust: %s\n", std::strerror(failure));
        return false;
    }
    return true;
}

#if LUMADJUST_LOGIND
// logind's yes counts once the level is in the file; so does a call whose
// answer a stalled bus held back past the deadline, since logind may have
// carried it out all the same.
WriteOutcome AskLogind(int level_fd, std::int32_t level, const timespec &deadline)
{
    if (LogindSetBrightness("backlight", "intel_backlight", static_cast<std::uint32_t>(level)) !=
            LogindAnswer::Refused &&
        RereadSysFd(level_fd, deadline) == level)
        return WriteOutcome::Written;
    return WriteOutcome::Refused;
}
#endif

// The change, made in its turn: under the press's lock, from the level as it
// is then, and through logind where the file refuses this user.  False, with
// nothing written, when the press could not have its turn by the deadline.
// Closes level_fd, and so frees every lock, before it returns: a slow
// terminal must not hold up the next press.
bool MakeChange(int level_fd, std::int32_t max, const Arguments &request, const timespec &deadline,
                std::int32_t &level, WriteOutcome &outcome)
{
    const int press_lock = OpenPressLock();
    if (!LockPress(press_lock >= 0 ? press_lock : level_fd, deadline)) {
        close(level_fd);
        if (press_lock >= 0)
            close(press_lock);
        return false;
    }
    if (press_lock >= 0)
        TryLockSysFd(level_fd, deadline);
    // Another press may have changed the level since it was first read.
    if (const std::int32_t now = RereadSysFd(level_fd, deadline); now >= 0)
        level = AdjustedLevel(now, max, request);
    outcome = WriteSysFile(kBrightnessPath, level);
#if LUMADJUST_LOGIND
    if (outcome == WriteOutcome::Refused)
        outcome = AskLogind(level_fd, level, deadline);
#endif
    close(level_fd);
    if (press_lock >= 0)
        close(press_lock);
    return true;
}

// What happened, on the two streams, and the exit status.
int Report(WriteOutcome outcome, const Arguments &request, std::int32_t max, std::int32_t level)
{
    int status = EXIT_SUCCESS;
    if (outcome != WriteOutcome::Written) {
        if (outcome != WriteOutcome::Failed)
            ReportOpenFailure(kBrightnessPath);
        // No line end: the verbose report follows on the same line.
        std::fputs("Unable to set brightness.  Check permissions", stdout);
        // A key binding must be able to tell that nothing changed.
        status = EXIT_FAILURE;
    }
    if (request.verbose != 0)
        std::printf("Increment:%i; Decrement:%i, Set:%i\nMax Brightness = %i\nCurrent Brightness = %i\n",
                    request.increment, request.decrement, request.set, max, level);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    // atexit fails only past 32 handlers.
    std::atexit(CloseStdout);
    // Every wait of the press, for a value file, a lock or logind's answer
    // to come back in the file, ends by this one point.
    const timespec deadline = After(kPressWaitMs);

    std::int32_t max = 0;
    std::int32_t level = 0;
    const int level_fd = ReadDevice(max, level, deadline);
    if (level_fd < 0)
        return EXIT_FAILURE;
    Arguments arguments = {0, kNotGiven, kNotGiven, kNotGiven};
    if (!ParseCommandLine(argc, argv, arguments))
        return EXIT_FAILURE;
    level = AdjustedLevel(level, max, arguments);
    WriteOutcome outcome = WriteOutcome::Written;
    if (!ChangeRequested(arguments)) {
        close(level_fd);
    } else if (!MakeChange(level_fd, max, arguments, deadline, level, outcome)) {
        // A press that cannot have its turn changes nothing: written without
        // the lock, it could undo another.
        std::fputs("lumadjust: other changes kept the brightness busy; this one was not made\n", stderr);
        return EXIT_FAILURE;
    }
    return Report(outcome, arguments, max, level);
}
