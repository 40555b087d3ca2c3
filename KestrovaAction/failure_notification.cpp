/*
 * Tells the user about a failure with a Notify call on the user's session bus, built one step at a
 * time. When no call can be made or answered, the same sentence is written to a descriptor
 * instead.
 */
#include "KestrovaAction/failure_notification.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace kestrova::handoff {

namespace {

// Five seconds, in the microseconds sd_bus_call takes, so a silent notification server holds the
// helper no longer than that.
constexpr std::uint64_t kCallTimeoutMicroseconds = 5'000'000;

} // namespace

bool postFailureNotification(const std::string& title, const std::string& body)
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0)
        return false;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // rc keeps the first negative result; each later step runs only while it is non-negative, and
    // the cleanup below runs either way.
    int rc = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                            "org.freedesktop.Notifications", "Notify");
    if (rc >= 0)
        rc = sd_bus_message_append(call, "susss", "Kestrova", 0u, "com.kestrova.app", title.c_str(), body.c_str());
    if (rc >= 0)
        rc = sd_bus_message_append(call, "as", 0);
    if (rc >= 0)
        rc = sd_bus_message_append(call, "a{sv}", 1, "desktop-entry", "s", "com.kestrova.app");
    if (rc >= 0)
        rc = sd_bus_message_append(call, "i", -1);
    if (rc >= 0)
        rc = sd_bus_call(bus, call, kCallTimeoutMicroseconds, &error, &reply);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return rc >= 0;
}

void reportFailureToUser(const std::string& title, const std::string& body, int fallbackFd)
{
    if (postFailureNotification(title, body))
        return;
    std::string line = title + ": " + body + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
        // Loops over partial writes and retries on EINTR; a zero-length or failed write drops the
        // rest without reporting it.
        ssize_t n = ::write(fallbackFd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace kestrova::handoff
