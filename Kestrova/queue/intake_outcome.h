// What an intake ended in, as one line of the window's intake notice and one log line.
#pragma once

#include "Kestrova/queue/intake_identification.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrova::app {

struct IntakeOutcome {
    struct ConfirmationChanged {};
    struct TooManyVideos {};
    struct TooManyEntries {};
    struct StagedDuplicates {
        std::int64_t count = 0;
        std::optional<std::string> actionName;
    };
    struct NoResolvableAction {};
    struct Superseded {
        std::vector<std::filesystem::path> folders;
    };
    struct PendingReplaced {
        std::int64_t count = 0;
    };
    struct NoVideosFound {
        bool reported = true;
    };
    struct Duplicates {
        std::int64_t count = 0;
    };
    // Dropped items that are neither videos nor folders, in drop order.
    struct Skipped {
        std::vector<SkippedIntakeItem> items;
    };
    std::variant<ConfirmationChanged, TooManyVideos, TooManyEntries, StagedDuplicates, NoResolvableAction, Superseded,
                 PendingReplaced, NoVideosFound, Duplicates, Skipped>
        value;
};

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
inline constexpr const char* kTranscriptionToolsMissingText =
    "Kestrova\u2019s helper tools are missing, so audio can\u2019t be prepared.";

// The notice lines about transcription set-up; the window offers to open the transcription
// settings while one of them is shown.
const std::vector<std::string>& transcriptionSetupNotices();

} // namespace kestrova::app
