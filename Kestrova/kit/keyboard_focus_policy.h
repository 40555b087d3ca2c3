// Where the keyboard stands is always in sight: a scroll area is a frame, not a stop, and the
// control Tab moves to is scrolled into view in every scroll area that holds it.
#pragma once

namespace kestrova::app {

// GUI thread; once QApplication exists. From then on, for every window of the application:
// a scroll area whose content holds a keyboard stop takes no focus itself (Tab goes straight
// to its content's stops, and a window that opens gives its first focus to one of them); a
// control that Tab, Backtab or a shortcut moves the focus to is scrolled into view in each
// scroll area it lies in, innermost first. The focus Qt hands on from a control that was
// disabled or hidden, and the focus a mouse click or a window's activation gives, leave the
// view where it is. Calling it again changes nothing.
void keepKeyboardFocusInView();

} // namespace kestrova::app
