// The words of intake: the notice lines of what a drop or a link brought and the
// confirmation of a large batch. Pure; any thread.
#pragma once

#include "Kestrova/transcription_core/core/transcription_texts.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

struct IntakeOutcome;
struct PendingIntake;

// The notice line of an outcome; none when it shows nothing.
std::optional<std::string> intakeOutcomeNotice(const IntakeOutcome& outcome);

inline constexpr const char* kTooManyVideosNotice =
    "This batch has more than 1,000 video paths. No videos from this batch were added. Select fewer files or "
    "smaller folders and try again.";
inline constexpr const char* kTooManyEntriesNotice =
    "This batch has more than 30,000 file and folder entries. No videos from this batch were added. Select fewer "
    "files or smaller folders and try again.";
inline constexpr const char* kNoResolvableActionNotice = "Choose an action above, then click Convert.";
inline constexpr const char* kHEVCUnavailableNotice =
    "HEVC is not available in this build. Choose H.264, AV1, VP9, or GIF.";
inline constexpr const char* kReviewVocabularyNotice =
    "Review names and specialist words in Settings \u25B8 Transcription before transcribing.";
inline constexpr std::string_view kMissingKeyNotice =
    "Transcription isn\u2019t set up yet. Add an OpenRouter API key in Settings \u25B8 Transcription.";
inline constexpr std::string_view kAudioConsentNotice =
    "Transcription uploads aren\u2019t approved yet. Open Settings \u25B8 Transcription to review the upload notice.";
inline constexpr std::string_view kVideoConsentNotice =
    "That model uploads the whole video, which needs its own approval. Open Settings \u25B8 Transcription to review "
    "the video-upload notice.";
inline constexpr std::string_view kFellBackModelNotice =
    "Your transcription model is unavailable. Review and select a replacement in Settings \u25B8 Transcription "
    "before uploading.";
inline constexpr const char* kTranscriptionToolsMissingText = transcription::texts::kToolsUnavailable.data();

// The notice lines about transcription set-up; the window offers to open the transcription
// settings while one of them is shown.
const std::vector<std::string>& transcriptionSetupNotices();

// "Transcribe N Videos" for a transcription batch, else "Add N Videos" ("Videos" for every N).
std::string confirmTitle(const PendingIntake& batch);
// "7 videos found (2 duplicates skipped). Add all to the queue?", or the transcription form.
std::string confirmationMessage(const PendingIntake& batch);

} // namespace kestrova::app
