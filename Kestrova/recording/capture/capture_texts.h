// The capture's own failure sentences; the session shows them as the service's message.
#pragma once

#include <string_view>

namespace kestrova::app::capture_texts {

// These are string_views over string literals, so they last for the whole program. The sound
// capture turns them into std::string where it returns or reports a message.
inline constexpr std::string_view kDisplayUnreachable = "The X display could not be reached.";
inline constexpr std::string_view kNoSuchScreen = "The X display has no such screen.";
inline constexpr std::string_view kConnectionClosed = "The X display connection was closed.";
inline constexpr std::string_view kNoComposite = "The X server cannot keep covered windows (no Composite extension).";
inline constexpr std::string_view kWindowGone = "The captured window is gone.";
inline constexpr std::string_view kScreenUnreadable = "The screen could not be read.";
// The error of sound set-up and of the microphone listing: the server could not be connected, the
// named microphone was not found, or not every stream could be made and connected.
inline constexpr std::string_view kSoundServerUnreachable = "The sound server could not be reached.";
// Sent through onStoppedWithError, at most once, when the sound context leaves its good states. It
// is also sent when a stream fails and the microphone-removed path does not apply.
inline constexpr std::string_view kSoundServerLost = "The connection to the sound server was lost.";
// Unlike the failure sentences above, these two end by telling the user that the take is kept.
inline constexpr std::string_view kWindowClosed = "The selected window closed. Recording was stopped and the take will be saved.";
inline constexpr std::string_view kAppWindowsClosed = "The selected app's shared windows closed. Recording was stopped and the take will be saved.";
inline constexpr std::string_view kNoDamage = "The X server cannot report screen changes (no DAMAGE or XFixes extension).";

// The recording sections of the support report.
inline constexpr std::string_view kUnavailable = "unavailable";
inline constexpr std::string_view kDisplaysTitle = "Recording displays";
// Ends in a space, so a value can be appended directly after it.
inline constexpr std::string_view kLastCaptureStarted = "Last capture started in this launch: ";
inline constexpr std::string_view kDisplaysSampledAtConfiguration =
    "Display details were sampled at configuration; a window can move after configuration.";
inline constexpr std::string_view kCurrentDisplaysUnavailable = "Current displays: unavailable";
inline constexpr std::string_view kDisplayIDsAreSessionLocal =
    "Display IDs are session-local. Reported refresh is not measured recording FPS.";
inline constexpr std::string_view kRoutingUnverified = "Display-to-dock/HDMI routing: unverified.";
inline constexpr std::string_view kAccessoriesTitle = "Attached Thunderbolt/USB4 accessories at report time";
inline constexpr std::string_view kAccessoriesUnavailable =
    "Unavailable: hardware discovery failed or returned an unsupported report.";
// Worded so that an empty list is not read as proof that no dock is attached.
inline constexpr std::string_view kNoAccessories = "No accessories reported; this does not prove no dock is connected.";
inline constexpr std::string_view kInventoryTruncated = "Inventory truncated.";
inline constexpr std::string_view kAccessoriesFooter =
    "Display routing is unverified. USB-only docks are outside this inventory. A partial OS report can omit devices.";
// Tells the user to copy the report again once recording has finished.
inline constexpr std::string_view kAccessoriesDeferred =
    "Thunderbolt/USB4 discovery deferred or not requested. Copy again after recording finishes.";

} // namespace kestrova::app::capture_texts
