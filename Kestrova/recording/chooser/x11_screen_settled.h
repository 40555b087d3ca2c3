// Waits, without blocking the GUI thread, until the screen has caught up with windows this
// application just hid: the X server has unmapped them and the application's own windows they
// uncovered have repainted. Needed where a picture of the screen is taken right after a window
// closes, since the X server draws nothing for a closed window by itself. GUI thread.
#pragma once

#include <QObject>

#include <functional>

namespace kestrova::app {

// Calls `then` once the X server has acted on every window hidden before this call and the
// application has handled what that uncovered; outside X11 after one pass of the event loop.
// Nothing is called once `context` is gone.
void afterScreenSettles(QObject* context, std::function<void()> then);

} // namespace kestrova::app
