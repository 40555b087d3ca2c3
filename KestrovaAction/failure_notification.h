// Tells the user why a Quick Action failed: one desktop notification over the session bus.
#pragma once

#include <string>

namespace kestrova::handoff {

// org.freedesktop.Notifications.Notify("Kestrova", 0, "com.kestrova.app", title, body, [],
// {desktop-entry}, -1), waiting at most a few seconds. False when no server answered.
bool postFailureNotification(const std::string& title, const std::string& body);

// The notification, or "<title>: <body>" on `fallbackFd` when no notification server answered
// (a bare session, a terminal): the user's sentence is never lost.
void reportFailureToUser(const std::string& title, const std::string& body, int fallbackFd = 2);

} // namespace kestrova::handoff
