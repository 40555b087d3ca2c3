// The words of the recording panel, its toolbar, controls, confirmations and tray icon.
#pragma once

#include "Kestrova/recording/guide/recording_settings_texts.h"
#include "Kestrova/recording/recording_session_state.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::app::recording_panel_texts {

// The title of the controls panel; the area selector's own title follows.
inline constexpr std::string_view kPanelTitle = "Kestrova Screen Recording";
inline constexpr std::string_view kAreaPanelTitle = "Choose recording area";

// Toolbar.
inline constexpr std::string_view kSourceSummaryName = "Selected capture source";
inline constexpr std::string_view kAudioSummaryName = "Recording audio";
inline constexpr std::string_view kOutputSummaryName = "Recording output";
inline constexpr std::string_view kStatusName = "Recording status";
inline constexpr std::string_view kGuideTitle = "Screen Recording Guide";
// The guide button's tooltip and accessible description when no guide part is built; the button
// also stays disabled then.
inline constexpr std::string_view kGuideUnavailable = "The screen recording guide is not in this version yet.";
inline constexpr std::string_view kErrorName = "Recording error";
// Taken from the settings texts, so the settings and the toolbar word a pending layout change the
// same way.
inline constexpr std::string_view kPendingLayoutNote = recording_settings_texts::kPendingLayoutNote;
// Shown with a warning icon above the cleanup list while no take is active and some cleanup
// directories remain.
inline constexpr std::string_view kCleanupNotice = "Recording saved. Some temporary files could not be removed.";

// Controls.
inline constexpr std::string_view kRecordTitle = "Record";
inline constexpr std::string_view kRecordHelp = "Start recording the selected source after the countdown.";
inline constexpr std::string_view kCancelCountdownTitle = "Cancel countdown";
inline constexpr std::string_view kCancelSetupTitle = "Cancel recording setup";
inline constexpr std::string_view kResumeTitle = "Resume";
inline constexpr std::string_view kResumeName = "Resume recording";
inline constexpr std::string_view kPauseTitle = "Pause";
inline constexpr std::string_view kPauseName = "Pause recording";
inline constexpr std::string_view kStopTitle = "Stop";
inline constexpr std::string_view kStopName = "Stop recording";
inline constexpr std::string_view kTimeName = "Recorded time";
// A short title and a longer value for the same state, microphone permission not yet granted.
inline constexpr std::string_view kPermissionTime = "Permission";
inline constexpr std::string_view kPermissionTimeValue = "Waiting for microphone permission. Recording has not started.";
// "3 seconds until recording".
std::string countdownValue(std::int64_t remaining);

// Take actions and confirmations.
inline constexpr std::string_view kRestartAction = "Save and restart\u2026";
inline constexpr std::string_view kDiscardAction = "Discard take\u2026";
// confirmationTexts uses Cancel as the refusing label for restart and discard, and Keep Recording
// for quit.
inline constexpr std::string_view kCancel = "Cancel";
inline constexpr std::string_view kKeepRecording = "Keep Recording";

// Views into string literals, so the returned texts stay valid for the whole program.
struct ConfirmationTexts {
    std::string_view title;
    std::string_view message;
    std::string_view cancel;
    std::string_view accept;
    // Set only for the discard confirmation.
    bool destructive = false;
};
ConfirmationTexts confirmationTexts(RecordingConfirmation confirmation);

// Tray icon.
inline constexpr std::string_view kStatusItemMark = "\u25C9 ";
// kShowControls and kStopRecording label the two entries of the tray icon's menu.
inline constexpr std::string_view kStatusItemNamePrefix = "Kestrova recording: ";
inline constexpr std::string_view kShowControls = "Show recording controls";
inline constexpr std::string_view kStopRecording = "Stop recording";

} // namespace kestrova::app::recording_panel_texts
