// Where the keyboard goes once a sheet or an alert closes: back to the control that opened it.
#pragma once

class QWidget;

namespace kestrova::app {

enum class OpenerWindow {
    activate,      // the opener's window becomes the active one again
    leaveInactive, // another window takes the keys next (an area selector); the opener waits
};

// GUI thread. Gives the focus back to `opener` (none: nothing) while it is shown. NOTE: once a
// modal over a tool window (the recording panel) closes, the window manager gives the focus to
// another window of the application, so the opener's window is activated again first.
void returnFocusTo(QWidget* opener, OpenerWindow window = OpenerWindow::activate);

} // namespace kestrova::app
