// Tells the user why a Quick Action failed: one desktop notification over the session bus.
#pragma once

#include <string>

namespace kestrova::handoff {

// org.freedesktop.Notifications.Notify("Kestrova", 0, "com.kestrova.app", title, body, [],
// {desktop-entry}, -1), waiting at most a few seconds. False when no server answered.
bool postFailureNotification(const std::string& title, const std::string& body);

} // namespace kestrova::handoff
