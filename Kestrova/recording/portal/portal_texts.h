// The sentences of screen recording through the desktop's screen-sharing portal: what the
// source chooser says where the portal cannot do what the X11 layer does, and the failures.
#pragma once

#include <string_view>

namespace kestrova::app::portal_texts {

// The chooser's description line per mode on a Wayland desktop. The desktop's own dialog picks
// the screen or window, it cannot leave Kestrova's windows out, and it lists no windows before
// the pick.
inline constexpr std::string_view kDisplayDescription =
    "Records the display you share in the desktop's dialog. Kestrova's capture controls are recorded too.";
inline constexpr std::string_view kWindowDescription =
    "Records the window you share in the desktop's dialog. Windows cannot be listed here before you pick one.";
inline constexpr std::string_view kAppDescription =
    "Recording one app is not available with this desktop's screen sharing. Choose Display, Window or Area.";
inline constexpr std::string_view kAreaDescription =
    "Choose the display you shared, then draw or enter a rectangle. Kestrova's capture controls are recorded too.";

// Failures, shown as the service's message.
inline constexpr std::string_view kPortalUnreachable = "The desktop's screen-sharing service could not be reached.";
inline constexpr std::string_view kPortalNoAnswer = "The desktop's screen-sharing service did not answer.";
inline constexpr std::string_view kSharingEnded = "The desktop stopped sharing the screen.";
inline constexpr std::string_view kPipeWireUnreachable = "The screen's video could not be reached.";
inline constexpr std::string_view kPipeWireLost = "The connection to the screen's video was lost.";

} // namespace kestrova::app::portal_texts
