// Return presses a window's default button and nothing else: a control that merely has the
// focus never takes the key over from it, whatever the desktop's platform theme says.
#pragma once

class QKeyEvent;

namespace kestrova::app {

// GUI thread; once QApplication exists. Every push button of the application, when first
// polished (before it is ever shown), stops being auto-default; the button a window names
// with setDefault(true) stays its default. Return and Enter on any other focused button, check
// box, radio button, tool button, non-editable combo box or group box go on to its window, as
// they do under every theme but GNOME's. Space still presses the focused button. Calling it
// again changes nothing.
void keepReturnForDefaultButtons();

// The same rule for buttons a view paints itself (a row's buttons in a list): whether `event`
// presses the one the keyboard stands on. Space and Select do; Return and Enter, which belong
// to the window's default button, do not. Any thread.
bool pressesFocusedButton(const QKeyEvent& event);

} // namespace kestrova::app
