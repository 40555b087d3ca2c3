// The trim editor sheet's and the split sheet's texts for the user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::app {

// The preview block.
inline constexpr std::string_view kEditVisuallyTitle = "Edit visually";
// Titles and help of the buttons under the preview, which the sheet view enables only while the
// preview is ready and no visual trim is running.
inline constexpr std::string_view kSetStartHereTitle = "Set start here";
inline constexpr std::string_view kSetStartHereHelp = "Use the currently viewed frame\u2019s timestamp as this clip\u2019s start.";
inline constexpr std::string_view kSetEndHereTitle = "Set end here";
inline constexpr std::string_view kSetEndHereHelp = "Use the currently viewed frame\u2019s timestamp as this clip\u2019s end.";
// Set as the tooltip of those buttons only while they are disabled; enable() in the sheet view
// clears it when they turn on.
inline constexpr std::string_view kPreviewButtonsDisabledReason = "The preview is not ready, or visual editing is active.";

// The trim section.
inline constexpr std::string_view kUseBatchTrimTitle = "Use batch trim";
// The trim caption appends the batch trim's label right after this prefix, so the text keeps its
// trailing middle dot and space.
inline constexpr std::string_view kUsingBatchTrimPrefix = "Using batch trim \u00b7 ";
// The caption used instead whenever the file does not inherit the batch trim.
inline constexpr std::string_view kUsingFileTrimText = "Using this file\u2019s trim";
inline constexpr std::string_view kStartLabel = "Start";
inline constexpr std::string_view kStartPlaceholder = "Beginning";
inline constexpr std::string_view kStartFieldName = "File trim start";
inline constexpr std::string_view kEndLabel = "End";
inline constexpr std::string_view kEndPlaceholder = "End of video";
inline constexpr std::string_view kEndFieldName = "File trim end";
// Tooltip of the start and end row while it is disabled, which happens whenever the batch trim is
// inherited or visual editing is active.
inline constexpr std::string_view kLockedFieldsReason = "Turn off \u201cUse batch trim\u201d and leave visual editing to edit these.";

// "More trim options" and the clip editor.
inline constexpr std::string_view kMoreTrimOptionsTitle = "More trim options";
inline constexpr std::string_view kVisualEditingActiveText =
    "Visual editing is active. Use Switch to detailed editing below to access these controls.";
inline constexpr std::string_view kShowWaveformTitle = "Show waveform";
inline constexpr std::string_view kClipPickerLabel = "Clip";
inline constexpr std::string_view kAddClipTitle = "Add clip";
inline constexpr std::string_view kSplitTitle = "Split\u2026";
inline constexpr std::string_view kRemoveClipTitle = "Remove clip";
inline constexpr std::string_view kUseChaptersTitle = "Use chapters";
inline constexpr std::string_view kSaveClipsTitle = "Save clips\u2026";
inline constexpr std::string_view kLoadClipsTitle = "Load clips\u2026";
inline constexpr std::string_view kSuggestCutsTitle = "Suggest cuts\u2026";
inline constexpr std::string_view kSuggestCutsHelp = "Analyze silence and propose keep clips for review.";
inline constexpr std::string_view kClipNamePlaceholder = "Optional clip name";
inline constexpr std::string_view kClipNameFieldName = "Clip name";
inline constexpr std::string_view kExportPickerLabel = "Export";
inline constexpr std::string_view kJoinedOutputNote =
    "Overlapping ranges are merged. Save clips writes the kept ranges; loading them starts with separate exports.";
// Tooltip of Add clip whenever the sheet view disables it: during visual editing or when the
// editor's canAddClip() is false.
inline constexpr std::string_view kAddClipDisabledReason = "A file holds at most 500 clips.";
// Tooltip of Remove clip whenever it is disabled, that is during visual editing or when
// canRemoveClip() is false.
inline constexpr std::string_view kRemoveClipDisabledReason = "The only clip cannot be removed.";
// Tooltip of Split while it is disabled, during visual editing or while the editor has no
// duration.
inline constexpr std::string_view kSplitDisabledReason = "The video length is not known.";

// The alert before leaving visual editing.
inline constexpr std::string_view kSwitchToDetailedTitle = "Switch to detailed editing?";
inline constexpr std::string_view kSwitchToDetailedMessage =
    "Switching keeps your last confirmed range and discards unconfirmed handle changes. To keep those changes, "
    "stay in visual editing and click Trim in the preview first.";
inline constexpr std::string_view kDiscardAndSwitchTitle = "Discard handle changes and switch";
inline constexpr std::string_view kStayInVisualEditingTitle = "Stay in visual editing";

// The footer.
inline constexpr std::string_view kHandleHintText =
    "Click Trim in the preview to keep your handle changes, or switch to detailed editing to use time fields and "
    "clip tools.";
// Footer outcome for any export mode other than separate; the visual editing hint takes precedence
// over it.
inline constexpr std::string_view kJoinedOutputText =
    "Apply stages one joined output. Choose a video or GIF preset and click Convert to export.";
// Footer outcome left for the last case: not editing visually, separate exports and no clip list
// in use.
inline constexpr std::string_view kFileTrimOutcomeText =
    "Apply saves this file\u2019s trim. Choose Fast cut to review copied boundaries, or a conversion preset to "
    "re-encode.";
// The first footer button takes this title, as both text and accessible name, while visual editing
// is active, and kSelectWholeFileTitle otherwise.
inline constexpr std::string_view kSwitchToDetailedButtonTitle = "Switch to detailed editing\u2026";
inline constexpr std::string_view kSelectWholeFileTitle = "Select whole file";
inline constexpr std::string_view kEditorCancelTitle = "Cancel";
inline constexpr std::string_view kApplyTitle = "Apply";
// Tooltip of Apply whenever the editor's canApply() is false; the view passes no finer cause, so
// the text names each possible one.
inline constexpr std::string_view kApplyDisabledReason =
    "Fix the message above, finish visual editing or a keyframe search, or wait for the video tools.";

// The split sheet.
inline constexpr std::string_view kSplitSheetTitle = "Split whole file";
inline constexpr std::string_view kSplitByLabel = "Split by";
inline constexpr std::string_view kSplitByDurationTitle = "Duration";
inline constexpr std::string_view kSplitByCountTitle = "Number of clips";
inline constexpr std::string_view kSplitSecondsPlaceholder = "Seconds per clip";
inline constexpr std::string_view kSplitSecondsFieldName = "Split seconds per clip";
inline constexpr std::string_view kSplitCountPlaceholder = "Number of clips";
inline constexpr std::string_view kSplitCountFieldName = "Split clip count";
inline constexpr std::string_view kSplitCancelTitle = "Cancel";
inline constexpr std::string_view kSplitUseClipsTitle = "Use clips";
inline constexpr std::string_view kSplitUseDisabledReason = "Fix the message above first.";

// "One output · 15 seconds kept in source order".
std::string joinedOutputSummary(double seconds);
// "Apply stages 3 separate clip outputs. …"; the plural stays for one row.
std::string separateClipsOutcome(std::int64_t rows);
// "12.5 seconds selected", "1 second selected".
std::string selectedLengthText(double seconds);
// "3 clips. This replaces the current clip list when accepted."
std::string splitSummary(std::int64_t clips);
// "Use 3 clips", "Use 1 clip".
std::string splitUseTitle(std::int64_t clips);
// "Part 2: 30.000000 to 60.000000 seconds".
std::string splitClipLine(std::string_view name, std::string_view start, std::string_view end);

} // namespace kestrova::app
