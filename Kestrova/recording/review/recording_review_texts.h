// The words of the saved-take review, the hand-off to the queue, the preview window and the
// recovery and cleanup notices.
#pragma once

#include "Kestrova/kit/kit_texts.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova::app::recording_review_texts {

// Saved-take review.
inline constexpr std::string_view kPlay = "Play";
// The reveal title comes from the shared kit texts rather than being spelled out here.
inline constexpr std::string_view kRevealInFileManager = kRevealInFileManagerTitle;
inline constexpr std::string_view kAddToKestrova = "Add to Kestrova";
// The trailing ellipsis on Trim, Convert, Transcribe and Discard marks a button that leads to a
// further step rather than finishing on the spot: the trim editor, the queue to review, or a
// confirmation.
inline constexpr std::string_view kTrim = "Trim\u2026";
inline constexpr std::string_view kConvert = "Convert\u2026";
inline constexpr std::string_view kTranscribe = "Transcribe\u2026";
inline constexpr std::string_view kDiscard = "Discard\u2026";
// These three are accessible names, not visible text; the saved-take review sets them on its
// summary, path and name labels.
inline constexpr std::string_view kRecoverySummaryName = "Recovery summary";
inline constexpr std::string_view kSavedPathName = "Saved recording path";
inline constexpr std::string_view kSavedNameName = "Saved recording";

// Hand-off notices.
inline constexpr std::string_view kReviewNotice = "Added to Kestrova for review. The original recording is kept.";
// The Convert and Transcribe notices tell the user that the queue is only prepared, and that
// nothing runs until they press the button themselves.
inline constexpr std::string_view kConvertNotice =
    "Added to Kestrova. H.264 is selected for waiting files. Review the queue before pressing Convert.";
inline constexpr std::string_view kTranscribeNotice =
    "Added to Kestrova. Transcription is selected for waiting files. Review the queue and options before pressing "
    "Transcribe.";
// Names two places to look, an entry for the same file that is already queued or missing tools,
// without saying which one applied.
inline constexpr std::string_view kNotStagedNotice =
    "Could not add this recording. Check the queue for an entry of this file that is already there, or for missing "
    "tools.";

// Preview window.
inline constexpr std::string_view kPreviewTitle = "Recording Preview";
inline constexpr std::string_view kPreviewPicture = "Recording picture";
inline constexpr std::string_view kPreviewPlay = "Play";
inline constexpr std::string_view kPreviewPause = "Pause";
inline constexpr std::string_view kPreviewPosition = "Playback position";
inline constexpr std::string_view kPreviewTimeName = "Playback time";
// In place of the picture when this system's video player cannot be loaded.
inline constexpr std::string_view kPreviewUnavailable =
    "Preview unavailable: the video player could not be loaded. Use Reveal to open the recording in another app.";
// "0:03 / 0:12".
std::string previewTime(double seconds, double duration);

// Recovery and cleanup notices.
// "Unfinished recordings (2)".
std::string unfinishedTakesTitle(std::size_t count);
// "Saved recording files (1)".
std::string cleanupTitle(std::size_t count);
inline constexpr std::string_view kRevealTemporaryFiles = "Reveal temporary files";
inline constexpr std::string_view kRemoveReminder = "Remove reminder";
// The help text promises that only the reminder goes and the files stay on disk.
inline constexpr std::string_view kRemoveReminderHelp = "Removes only this reminder. Files are not deleted.";
inline constexpr std::string_view kRevealRecoveryFiles = "Reveal recovery files";
inline constexpr std::string_view kRetrySaving = "Retry saving";
inline constexpr std::string_view kDiscardTake = "Discard take\u2026";

} // namespace kestrova::app::recording_review_texts
