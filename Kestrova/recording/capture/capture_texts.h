// The capture's own failure sentences; the session shows them as the service's message.
#pragma once

#include <string_view>

namespace kestrova::app::capture_texts {

inline constexpr std::string_view kDisplayUnreachable = "The X display could not be reached.";
inline constexpr std::string_view kNoSuchScreen = "The X display has no such screen.";
inline constexpr std::string_view kConnectionClosed = "The X display connection was closed.";
inline constexpr std::string_view kNoComposite = "The X server cannot keep covered windows (no Composite extension).";
inline constexpr std::string_view kWindowGone = "The captured window is gone.";
inline constexpr std::string_view kScreenUnreadable = "The screen could not be read.";
inline constexpr std::string_view kSoundServerUnreachable = "The sound server could not be reached.";
inline constexpr std::string_view kSoundServerLost = "The connection to the sound server was lost.";
inline constexpr std::string_view kWindowClosed = "The selected window closed. Recording was stopped and the take will be saved.";
inline constexpr std::string_view kAppWindowsClosed = "The selected app's shared windows closed. Recording was stopped and the take will be saved.";
inline constexpr std::string_view kNoDamage = "The X server cannot report screen changes (no DAMAGE or XFixes extension).";

} // namespace kestrova::app::capture_texts
