/*
 * Turns an intake's outcome into the single notice line the window shows, and supplies the fixed
 * transcription-setup lines. `intakeOutcomeNotice` visits the outcome variant with one lambda per
 * alternative, gathered into an `Overloaded` visitor. Each lambda returns a sentence, or nothing
 * when no notice should appear. Several fixed sentences come from the intake texts and the action
 * catalog rather than being written here.
 */
#include "Kestrova/queue/intake_outcome.h"

#include "Kestrova/queue/action_catalog.h"

#include "converter_engine/number_text.h"

namespace kestrova::app {

namespace {

// Merges the lambdas' call operators into one type, so `std::visit` picks the lambda whose
// parameter matches the active alternative. C++20 aggregate deduction infers `Visitors` from the
// braced lambdas.
template <typename... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};

using engine::formatInt;
using Line = std::optional<std::string>;

} // namespace

const std::vector<std::string>& transcriptionSetupNotices()
{
    // A function-local static: built on the first call and returned by reference afterwards.
    static const std::vector<std::string> lines = {
        "Transcription uploads aren\u2019t approved yet. Open Settings \u25B8 Transcription to review the upload "
        "notice.",
        "That model uploads the whole video, which needs its own approval. Open Settings \u25B8 Transcription to "
        "review the video-upload notice.",
        "Transcription isn\u2019t set up yet. Add an OpenRouter API key in Settings \u25B8 Transcription.",
        "Your transcription model is unavailable. Review and select a replacement in Settings \u25B8 Transcription "
        "before uploading.",
        kReviewVocabularyNotice,
        std::string(kNoUsableTranscriptionModelText),
    };
    return lines;
}

std::optional<std::string> intakeOutcomeNotice(const IntakeOutcome& outcome)
{
    using O = IntakeOutcome;
    return std::visit(
        Overloaded{
            [](const O::ConfirmationChanged&) -> Line {
                return "Another batch is awaiting confirmation, so the scanned batch was not added. Select its files "
                       "and folders again to add them.";
            },
            [](const O::TooManyVideos&) -> Line { return kTooManyVideosNotice; },
            [](const O::TooManyEntries&) -> Line { return kTooManyEntriesNotice; },
            [](const O::StagedDuplicates& d) -> Line {
                // `one` switches both verb phrases. For a count of 1 with no action name, the
                // result reads "1 waiting video is already in the queue with “that action”, so it
                // was removed."
                const bool one = d.count == 1;
                return formatInt(d.count) + " waiting " + (one ? "video is" : "videos are")
                    + " already in the queue with \u201C" + d.actionName.value_or("that action") + "\u201D, so "
                    + (one ? "it was" : "they were") + " removed.";
            },
            [](const O::NoResolvableAction&) -> Line { return kNoResolvableActionNotice; },
            [](const O::Superseded& s) -> Line {
                std::string names;
                for (const auto& folder : s.folders) {
                    if (!names.empty())
                        names += ", ";
                    // A folder path with a trailing separator has an empty filename, so the name
                    // is taken from its parent path instead; for example, "/a/b/" gives "b". Names
                    // are joined with ", ".
                    names += folder.filename().empty() ? folder.parent_path().filename().string()
                                                       : folder.filename().string();
                }
                return "Still scanning " + names
                    + " when a new folder was dropped, so the earlier batch was skipped. Drop its files and folders "
                      "again to add them.";
            },
            [](const O::PendingReplaced& p) -> Line {
                return "Another batch replaced the pending confirmation for " + formatInt(p.count)
                    + " videos. Select those files or folders again to add them.";
            },
            [](const O::NoVideosFound& n) -> Line {
                // When `reported` is false the caller wants no notice, and nullopt signals that.
                if (!n.reported)
                    return std::nullopt;
                return "No videos found in the dropped folder. Videos inside Photos libraries and app bundles are "
                       "skipped.";
            },
            [](const O::Duplicates& d) -> Line {
                // A single duplicate gets its own sentence with no count.
                if (d.count == 1)
                    return "That video is already in the queue.";
                return "Those " + formatInt(d.count) + " videos are already in the queue.";
            },
        },
        outcome.value);
}

} // namespace kestrova::app
