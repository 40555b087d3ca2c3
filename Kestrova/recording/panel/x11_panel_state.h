// Keeps a floating panel above other windows and on every desktop through the window
// manager's EWMH hints. Outside X11 nothing happens. GUI thread.
#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

// _NET_WM_STATE_ABOVE on or off; a hidden window gets the hint for its next showing.
void setKeptAbove(QWidget* window, bool above);
// _NET_WM_STATE_STICKY and _NET_WM_DESKTOP 0xFFFFFFFF.
void setOnAllDesktops(QWidget* window);

// What the X server holds for a window: the names in its _NET_WM_STATE and its
// _NET_WM_DESKTOP. Empty and none outside X11.
std::vector<std::string> x11WindowStates(WId window);
std::optional<std::uint32_t> x11WindowDesktop(WId window);

} // namespace kestrova::app
