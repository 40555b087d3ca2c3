// The words of the queue list's rows: titles of their buttons and menus, status words,
// subtitles, the failure text and the row actions' questions. Pure; any thread.
#pragma once

#include "Kestrova/queue/queue_item.h"
#include "Kestrova/queue/queue_texts.h"
#include "converter_engine/job_failure.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::app {

inline constexpr std::string_view kShowInFileManagerTitle = "Show in File Manager";
inline constexpr std::string_view kRevealPartialTranscriptTitle = "Reveal saved partial transcript";
inline constexpr std::string_view kPartialHeldNote =
    "An incomplete transcript is held in memory. Save it before quitting. Saving makes no new upload or charge.";
inline constexpr std::string_view kCompletedHeldNote =
    "The completed transcript is held in memory. Save it before quitting; no new upload or charge is needed.";
inline constexpr std::string_view kTrimThisFileHelp = "Trim this file";
inline constexpr std::string_view kTrimEditorUnavailableText =
    "Trim this file: not available yet, the trim editor is not part of this version";
inline constexpr std::string_view kHDRBadge = "HDR \u2192 SDR";
inline constexpr std::string_view kHDRTooltip = "Source is HDR/10-bit; this version outputs SDR, so colors may shift.";
inline constexpr std::string_view kRowFileTrimTitle = "File trim\u2026";
inline constexpr std::string_view kCancelRowTitle = "Cancel";
inline constexpr std::string_view kRemoveRowTitle = "Remove";
inline constexpr std::string_view kRemoveFromListTitle = "Remove from list";
inline constexpr std::string_view kTranscriptMenuHelp =
    "Uses this completed transcript without another upload or charge. Available until you remove the row or quit.";
inline constexpr std::string_view kCopyFramesPathTitle = "Copy path";
inline constexpr std::string_view kCopyCostDetailsTitle = "Copy cost details";
inline constexpr std::string_view kCostSummaryHelp = "USD. Copy cost details for usage, receipt IDs and pricing caveats.";
inline constexpr std::string_view kCopyFramesPathHelp = "Copy the frames folder's path, to paste into an AI tool";
inline constexpr std::string_view kErrorDetailsTitle = "Error details";
inline constexpr std::string_view kHideErrorDetailsTitle = "Hide error details";
inline constexpr std::string_view kCopyErrorDetailsTitle = "Copy error details";
inline constexpr std::string_view kCopyTitle = "Copy";
inline constexpr std::string_view kCopiedTitle = "Copied";
inline constexpr std::string_view kQueueListName = "Queue";
inline constexpr std::string_view kQueueEmptyText = "Queue is empty";
// How the list describes the button the keyboard stands on: "<name> button, unavailable: <why>".
inline constexpr std::string_view kButtonRoleSuffix = " button";
inline constexpr std::string_view kUnavailableSuffix = ", unavailable";

// Status words of a failed row.
inline constexpr std::string_view kFailedStatusWord = "Failed";
inline constexpr std::string_view kCancelledStatusWord = "Cancelled";
inline constexpr std::string_view kOwnFileTrimBadge = "Own file trim";
inline constexpr std::string_view kBatchTrimBadge = "Uses batch trim";
inline constexpr std::string_view kOriginalVideoInfoHelp = "Original video info";
inline constexpr std::string_view kExtractedAudioInfoHelp = "Extracted audio info";
inline constexpr std::string_view kFastCutVideoInfoHelp = "Fast-cut video info";
inline constexpr std::string_view kConvertedVideoInfoHelp = "Converted video info";
inline constexpr std::string_view kSavingTitle = "Saving\u2026";
inline constexpr std::string_view kSaveTranscriptAsTitle = "Save transcript as\u2026";
inline constexpr std::string_view kSavePartialTranscriptTitle = "Save partial transcript\u2026";
inline constexpr std::string_view kSaveTranscriptTitle = "Save transcript\u2026";

// The row actions' questions.
inline constexpr std::string_view kDiscardTranscriptTitle = "Discard the unsaved transcript?";
inline constexpr std::string_view kDiscardTranscriptText =
    "This removes the completed text from memory. Transcribing again may incur another charge.";
inline constexpr std::string_view kKeepTranscriptTitle = "Keep transcript";
inline constexpr std::string_view kDiscardTranscriptButtonTitle = "Discard transcript";
inline constexpr std::string_view kExportTranscriptFolderMessage = "Save another format without uploading again";
inline constexpr std::string_view kSaveRecoveredTranscriptFolderMessage = "Save the recovered transcript";
// The "Save transcript as…" menu's items.
inline constexpr std::string_view kPlainTextFormatTitle = "Plain text (.txt)";
inline constexpr std::string_view kSubtitlesFormatTitle = "Subtitles (.srt)";
inline constexpr std::string_view kWebSubtitlesFormatTitle = "Web subtitles (.vtt)";

// The text of the reveal button for an exported transcript: "Show exported SRT in File Manager".
std::string exportedTranscriptTitle(const std::filesystem::path& file);

// What a failed row shows and copies: "<step> failed", " (exit N)" when there is a code,
// then a line feed and the tool's output trimmed of surrounding blanks, when any is left.
std::string failureDetailText(const engine::JobFailure& failure);

// A row's subtitle: the action's row subtitle with its trim or join note for an item with
// an action, nothing for other non-staged items, and for a staged item what the selected
// action would do with its clip list or own trim.
std::string queueRowSubtitle(const QueueItem& item, const std::optional<ActionID>& selectedAction);

} // namespace kestrova::app
