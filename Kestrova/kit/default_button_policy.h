// Return presses a window's default button and nothing else: a push button that merely has
// the focus never takes the key over from it.
#pragma once

namespace kestrova::app {

// GUI thread; once QApplication exists. Every push button of the application, when first
// polished (before it is ever shown), stops being auto-default; the button a window names
// with setDefault(true) stays its default. Space still presses the focused button. Calling
// it again changes nothing.
void keepReturnForDefaultButtons();

} // namespace kestrova::app
