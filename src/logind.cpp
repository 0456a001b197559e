#include "logind.hpp"

#include <dlfcn.h>
#include <systemd/sd-bus.h>

namespace {

// A key press must never hang: sd-bus would wait 25 s for an answer.
constexpr std::uint64_t kTimeoutUsec = 2'000'000;

// The functions of sd-bus that the call needs, looked up in the library
// loaded for it; linking it would load it, and five more, on every run.
struct SdBus {
    decltype(&sd_bus_open_system) open_system;
    decltype(&sd_bus_message_new_method_call) new_method_call;
    decltype(&sd_bus_message_append) append;
    decltype(&sd_bus_call) call;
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
           Find(library, "sd_bus_message_append", sd.append) && Find(library, "sd_bus_call", sd.call) &&
           Find(library, "sd_bus_message_unref", sd.message_unref) &&
           Find(library, "sd_bus_close_unref", sd.close_unref);
}

bool Call(const SdBus &sd, const char *subsystem, const char *name, std::uint32_t value)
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
    // logind's reason for saying no is not shown: the message stays the one
    // for a refused open, and the manual lists logind's reasons.
    if (result >= 0)
        result = sd.call(bus, message, kTimeoutUsec, nullptr, nullptr);
    sd.message_unref(message);
    sd.close_unref(bus);
    return result >= 0;
}

} // namespace

bool LogindSetBrightness(const char *subsystem, const char *name, std::uint32_t value)
{
    // elogind answers the same call; where it stands in for logind, its
    // library may be the only one (Void, Alpine).
    void *library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        library = dlopen("libelogind.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    SdBus sd{};
    const bool done = FindAll(library, sd) && Call(sd, subsystem, name, value);
    dlclose(library);
    return done;
}
