#include "logind.hpp"

#include <cerrno>
#include <ctime>

#include <dlfcn.h>
#include <systemd/sd-bus.h>

namespace {

// A key press must never hang.  This bounds the whole call, the connection,
// its authentication and Hello included: sd-bus's own limits for those are
// 90 s and 25 s.
constexpr time_t kTimeoutSeconds = 2;

// The functions of sd-bus that the call needs, looked up in the library
// loaded for it; linking it would load it, and five more, on every run.
struct SdBus {
    decltype(&sd_bus_open_system) open_system;
    decltype(&sd_bus_message_new_method_call) new_method_call;
    decltype(&sd_bus_message_append) append;
    decltype(&sd_bus_call_async) call_async;
    decltype(&sd_bus_process) process;
    decltype(&sd_bus_wait) wait;
    decltype(&sd_bus_message_is_method_error) is_method_error;
    decltype(&sd_bus_message_unref) message_unref;
    decltype(&sd_bus_close_unref) close_unref;
};

template <typename Function> bool Find(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

bool FindAll(void *library, SdBus &sd)
{
    return Find(library, "sd_bus_open_system", sd.open_system) &&
           Find(library, "sd_bus_message_new_method_call", sd.new_method_call) &&
           Find(library, "sd_bus_message_append", sd.append) &&
           Find(library, "sd_bus_call_async", sd.call_async) && Find(library, "sd_bus_process", sd.process) &&
           Find(library, "sd_bus_wait", sd.wait) &&
           Find(library, "sd_bus_message_is_method_error", sd.is_method_error) &&
           Find(library, "sd_bus_message_unref", sd.message_unref) &&
           Find(library, "sd_bus_close_unref", sd.close_unref);
}

timespec Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// The time left until deadline, in microseconds, 0 once it has passed.  The
// seconds and nanoseconds are compared apart, so that the deadline does not
// hang on a division, and 32-bit builds divide no 64-bit number.
std::uint64_t UsecLeft(const timespec &deadline)
{
    const timespec now = Now();
    auto seconds = static_cast<long long>(deadline.tv_sec) - now.tv_sec;
    long nanoseconds = deadline.tv_nsec - now.tv_nsec;
    if (nanoseconds < 0) {
        nanoseconds += 1'000'000'000;
        --seconds;
    }
    if (seconds < 0)
        return 0;
    return static_cast<std::uint64_t>(seconds) * 1'000'000 + static_cast<std::uint64_t>(nanoseconds / 1'000);
}

enum class Answer { Pending, Granted, Refused };

struct Reply {
    const SdBus *sd;
    Answer answer;
};

int OnReply(sd_bus_message *message, void *userdata, sd_bus_error * /*error*/)
{
    auto *reply = static_cast<Reply *>(userdata);
    // sd-bus hands over its own timeout or a lost connection as an error too.
    reply->answer = reply->sd->is_method_error(message, nullptr) != 0 ? Answer::Refused : Answer::Granted;
    return 0;
}

// Runs the bus until the reply comes or the deadline passes; the call is
// queued before the connection is up, and sd_bus_wait is told the time left.
bool Call(const SdBus &sd, const char *subsystem, const char *name, std::uint32_t value,
          const timespec &deadline)
{
    sd_bus *bus = nullptr;
    if (sd.open_system(&bus) < 0)
        return false;
    sd_bus_message *message = nullptr;
    int result =
        sd.new_method_call(bus, &message, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                           "org.freedesktop.login1.Session", "SetBrightness");
    if (result >= 0)
        result = sd.append(message, "ssu", subsystem, name, value);
    Reply reply{&sd, Answer::Pending};
    // logind's reason for saying no is not shown: the message stays the one
    // for a refused open, and the manual lists logind's reasons.
    if (result >= 0)
        result = sd.call_async(bus, nullptr, message, OnReply, &reply, UsecLeft(deadline));
    while (result >= 0 && reply.answer == Answer::Pending) {
        const std::uint64_t left = UsecLeft(deadline);
        if (left == 0)
            break;
        result = sd.process(bus, nullptr);
        if (result == 0)
            result = sd.wait(bus, left);
        if (result == -EINTR)
            result = 0;
    }
    sd.message_unref(message);
    sd.close_unref(bus);
    return reply.answer == Answer::Granted;
}

} // namespace

bool LogindSetBrightness(const char *subsystem, const char *name, std::uint32_t value)
{
    timespec deadline = Now();
    deadline.tv_sec += kTimeoutSeconds;
    // elogind answers the same call; where it stands in for logind, its
    // library may be the only one (Void, Alpine).
    void *library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        library = dlopen("libelogind.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    SdBus sd{};
    const bool done = FindAll(library, sd) && Call(sd, subsystem, name, value, deadline);
    dlclose(library);
    return done;
}
