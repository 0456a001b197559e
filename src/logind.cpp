// SPDX-License-Identifier: MIT
#include "logind.hpp"

#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <systemd/sd-bus.h>

#include "bounded.hpp"
#include "deadline.hpp"

namespace {

// A key press must never hang.  This bounds the whole call, the connection,
// its authentication and Hello included: sd-bus's own limits for those are
// 90 s and 25 s.
constexpr long kTimeoutMs = 2000;

// The functions of sd-bus that the call needs, looked up in the library
// loaded for it; linking it would load it, and five more, on every run.
struct SdBus {
    decltype(&sd_bus_new) bus_new;
    decltype(&sd_bus_set_address) set_address;
    decltype(&sd_bus_set_bus_client) set_bus_client;
    decltype(&sd_bus_negotiate_fds) negotiate_fds;
    decltype(&sd_bus_start) start;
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
    return Find(library, "sd_bus_new", sd.bus_new) && Find(library, "sd_bus_set_address", sd.set_address) &&
           Find(library, "sd_bus_set_bus_client", sd.set_bus_client) &&
           Find(library, "sd_bus_negotiate_fds", sd.negotiate_fds) &&
           Find(library, "sd_bus_start", sd.start) &&
           Find(library, "sd_bus_message_new_method_call", sd.new_method_call) &&
           Find(library, "sd_bus_message_append", sd.append) &&
           Find(library, "sd_bus_call_async", sd.call_async) && Find(library, "sd_bus_process", sd.process) &&
           Find(library, "sd_bus_wait", sd.wait) &&
           Find(library, "sd_bus_message_is_method_error", sd.is_method_error) &&
           Find(library, "sd_bus_message_unref", sd.message_unref) &&
           Find(library, "sd_bus_close_unref", sd.close_unref);
}

// The system bus, when its address is one socket of this machine.  sd-bus
// would also start a command (unixexec:), whose end it waits for, resolve a
// host name (tcp:) or go on to the next address of a list, none of which
// the deadline bounds.
const char *SystemBusAddress()
{
    const char *address = secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (address == nullptr)
        return "unix:path=/run/dbus/system_bus_socket";
    return std::strncmp(address, "unix:", 5) == 0 && std::strchr(address, ';') == nullptr ? address : nullptr;
}

struct Reply {
    const SdBus *sd;
    bool answered;
    bool granted;
};

int OnReply(sd_bus_message *message, void *userdata, sd_bus_error * /*error*/)
{
    auto *reply = static_cast<Reply *>(userdata);
    // sd-bus hands over its own timeout or a lost connection as an error
    // too.  Whatever else answered, a yes counts only once the level reads
    // back from the file (main).
    reply->granted = reply->sd->is_method_error(message, nullptr) == 0;
    reply->answered = true;
    return 0;
}

// Descriptors that come with messages nobody asked for are closed by
// sd-bus, and a close may block (a socket that lingers): none are taken.
int Connect(const SdBus &sd, const char *address, sd_bus **bus)
{
    int result = sd.bus_new(bus);
    if (result >= 0)
        result = sd.set_address(*bus, address);
    if (result >= 0)
        result = sd.set_bus_client(*bus, 1);
    if (result >= 0)
        result = sd.negotiate_fds(*bus, 0);
    if (result >= 0)
        result = sd.start(*bus);
    return result;
}

// Runs the bus until the reply comes or the deadline passes; the call is
// queued before the connection is up, and sd_bus_wait is told the time left.
LogindAnswer Call(const SdBus &sd, const char *address, const char *subsystem, const char *name,
                  std::uint32_t value, const timespec &deadline)
{
    sd_bus *bus = nullptr;
    sd_bus_message *message = nullptr;
    Reply reply{&sd, false, false};
    int result = Connect(sd, address, &bus);
    if (result >= 0)
        result = sd.new_method_call(bus, &message, "org.freedesktop.login1",
                                    "/org/freedesktop/login1/session/auto", "org.freedesktop.login1.Session",
                                    "SetBrightness");
    if (result >= 0)
        result = sd.append(message, "ssu", subsystem, name, value);
    // logind's reason for saying no is not shown: the message stays the one
    // for a refused open, and the manual lists logind's reasons.
    if (result >= 0)
        result = sd.call_async(bus, nullptr, message, OnReply, &reply, UsecLeft(deadline));
    while (result >= 0 && !reply.answered) {
        const std::uint64_t left = UsecLeft(deadline);
        if (left == 0)
            break;
        result = sd.process(bus, nullptr);
        if (result == 0)
            result = sd.wait(bus, left);
    }
    sd.message_unref(message);
    sd.close_unref(bus);
    if (reply.answered)
        return reply.granted ? LogindAnswer::Granted : LogindAnswer::Refused;
    return result >= 0 ? LogindAnswer::Unanswered : LogindAnswer::Refused;
}

// The call as the thread that makes it sees it; kept for the process's life,
// since the press may stop waiting for it.
struct CallJob {
    SdBus sd;
    const char *address;
    const char *subsystem;
    const char *name;
    std::uint32_t value;
    timespec deadline;
};
CallJob call_job;

int MakeCall(void *argument)
{
    const auto &job = *static_cast<CallJob *>(argument);
    return static_cast<int>(Call(job.sd, job.address, job.subsystem, job.name, job.value, job.deadline));
}

} // namespace

LogindAnswer LogindSetBrightness(const char *subsystem, const char *name, std::uint32_t value)
{
    const timespec deadline = After(kTimeoutMs);
    const char *address = SystemBusAddress();
    if (address == nullptr)
        return LogindAnswer::Refused;
    // elogind answers the same call; where it stands in for logind, its
    // library may be the only one (Void, Alpine).  The library stays loaded:
    // the run ends a moment later.
    void *library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        library = dlopen("libelogind.so.0", RTLD_NOW | RTLD_LOCAL);
    CallJob &job = call_job;
    if (library == nullptr || !FindAll(library, job.sd))
        return LogindAnswer::Refused;
    job.address = address;
    job.subsystem = subsystem;
    job.name = name;
    job.value = value;
    job.deadline = deadline;
    // sd-bus itself may block past any deadline it is given: it closes the
    // descriptors a peer sends unasked (the kernel hands them over whatever
    // was negotiated), and the close of a lingering socket waits.  So the
    // call runs in a thread that the press stops waiting for at the
    // deadline; the read-back judges what logind did.
    const int answer = RunBounded(MakeCall, &job, deadline);
    return answer < 0 ? LogindAnswer::Unanswered : static_cast<LogindAnswer>(answer);
}
