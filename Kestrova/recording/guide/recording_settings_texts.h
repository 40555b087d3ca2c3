// The words of the Recording pane of the Settings window.
#pragma once

#include "Kestrova/recording/recording_preferences.h"

#include <string>
#include <string_view>

namespace kestrova::app::recording_settings_texts {

inline constexpr std::string_view kHeaderTitle = "Your recording controls";
inline constexpr std::string_view kHeaderSubtitle = "Choose how the floating toolbar fits your workspace.";
// Shown only while the session reports a pending layout change.
inline constexpr std::string_view kPendingLayoutNote = "Layout changes apply after this recording ends.";
inline constexpr std::string_view kSameCapabilities = "Both layouts use the same source, audio and save settings.";
inline constexpr std::string_view kTroubleshooting = "Troubleshooting";
// The troubleshooting section's explanation, shown below its heading.
inline constexpr std::string_view kTroubleshootingNote =
    "Copy display settings and attached Thunderbolt/USB4 accessory details for support. Serial numbers and recording "
    "contents are excluded. Nothing is uploaded. Finish recording first to include accessory discovery.";
// The diagnostics button's titles: at rest, while the report is being gathered, and after it
// reached the clipboard.
inline constexpr std::string_view kCopyDiagnostics = "Copy recording diagnostics";
inline constexpr std::string_view kCollectingDiagnostics = "Collecting diagnostics\u2026";
inline constexpr std::string_view kDiagnosticsCopied = "Recording diagnostics copied";
// Why a control of the pane does nothing yet in this build.
inline constexpr std::string_view kRecordingUnavailable = "Screen recording is not in this build yet.";
// Tooltip and accessible description of the diagnostics button when there is no diagnostics
// service.
inline constexpr std::string_view kDiagnosticsUnavailable = "Recording diagnostics are not in this build yet.";

// The two descriptions layoutDescription picks between.
inline constexpr std::string_view kExpandedDescription = "Source tiles above your audio and recording controls.";
inline constexpr std::string_view kCompactDescription = "A slim row with a source menu and the controls you need.";
// The accessible description of a layout card, following its selection.
inline constexpr std::string_view kSelected = "Selected";
inline constexpr std::string_view kNotSelected = "Not selected";

// The sketch's words.
inline constexpr std::string_view kPreviewDisplay = "Display";
inline constexpr std::string_view kPreviewWindow = "Window";
inline constexpr std::string_view kPreviewApp = "App";
inline constexpr std::string_view kPreviewArea = "Area";
inline constexpr std::string_view kPreviewMic = "Mic";
inline constexpr std::string_view kPreviewAudio = "Audio";
inline constexpr std::string_view kPreviewOptions = "Options";
inline constexpr std::string_view kPreviewRecord = "Record";
// A fixed elapsed time drawn in the sketch's recording row.
inline constexpr std::string_view kPreviewTime = "00:00:12";
inline constexpr std::string_view kPreviewPause = "Pause";
inline constexpr std::string_view kPreviewStop = "Stop";

// "Expanded" or "Compact".
std::string layoutTitle(RecordingToolbarLayout layout);
// "Expanded toolbar layout".
std::string layoutCardName(RecordingToolbarLayout layout);
// The expanded description for expanded; the compact description for any other layout.
std::string_view layoutDescription(RecordingToolbarLayout layout);
// "Compact preview: setup controls and recording controls with Pause and Stop".
std::string layoutPreviewName(RecordingToolbarLayout layout);

} // namespace kestrova::app::recording_settings_texts
