/*
 * Builds the user-facing text for intake: the notice line for each outcome, the title and message
 * of the confirmation shown before a batch is added, and the fixed transcription-setup notices.
 * `intakeOutcomeNotice` visits the outcome variant. For skipped items it goes through
 * `skippedNotice`, which calls `skippedGroup` once per reason. The confirmation texts read the
 * pending batch's identified files and duplicate count, and change their wording when the batch's
 * kind is transcription.
 */
#include "Kestrova/queue/intake_texts.h"

#include "Kestrova/kit/ui_text_formats.h"
#include "Kestrova/queue/action_catalog.h"
#include "Kestrova/queue/intake_outcome.h"
#include "Kestrova/queue/pending_intake.h"

#include "kestrova_base/text/number_text.h"

namespace kestrova::app {

namespace {

// Gathers the lambdas' call operators into one visitor, so `std::visit` dispatches by the
// alternative's type.
template <typename... Visitors>
struct TextVisitors : Visitors... {
    using Visitors::operator()...;
};

using base::formatInt;
using Line = std::optional<std::string>;

// The most names listed per skip reason; any further items of that reason are only counted.
constexpr std::size_t kNamesPerReason = 5;

// False when the batch has no kind at all, so such a batch gets the plain add wording.
bool isTranscription(const PendingIntake& batch)
{
    return batch.kind && batch.kind->is<JobKind::Transcribe>();
}

// "Not videos: “a.mp3”, “b.txt”." with at most five names and a count of the rest.
std::string skippedGroup(const std::vector<SkippedIntakeItem>& items, IntakeSkipReason reason, const char* label)
{
    std::string names;
    std::size_t count = 0;
    for (const auto& item : items) {
        if (item.reason != reason)
            continue;
        // `count` is incremented for every matching item, including those past the fifth, so it
        // ends as the group's total. Seven matching items give five names followed by "and 2
        // more".
        if (++count > kNamesPerReason)
            continue;
        if (!names.empty())
            names += ", ";
        // A link's text is its name; a path is named by its last part.
        const bool whole = reason == IntakeSkipReason::notLocal || item.path.filename().empty();
        const auto name = whole ? item.path : item.path.filename();
        names += "\u201C" + name.string() + "\u201D";
    }
    // Returns an empty string when no item has this reason, so that group adds nothing to the
    // notice.
    if (count == 0)
        return {};
    if (count > kNamesPerReason)
        names += " and " + formatInt(static_cast<std::int64_t>(count - kNamesPerReason)) + " more";
    // The leading space lets each group follow the previous sentence directly.
    return std::string(" ") + label + ": " + names + ".";
}

std::string skippedNotice(const std::vector<SkippedIntakeItem>& items)
{
    const auto count = static_cast<std::int64_t>(items.size());
    std::string line = "Skipped " + countText(count, "item", "items") + " that Kestrova can\u2019t convert.";
    // Groups always appear in this fixed reason order, whatever the drop order; within a group,
    // names keep drop order.
    line += skippedGroup(items, IntakeSkipReason::notVideo, "Not videos");
    line += skippedGroup(items, IntakeSkipReason::notRegularFile, "Not regular files (a device, pipe or socket)");
    line += skippedGroup(items, IntakeSkipReason::notFound, "Not found");
    line += skippedGroup(items, IntakeSkipReason::notLocal, "Not files on this computer");
    return line;
}

} // namespace

const std::vector<std::string>& transcriptionSetupNotices()
{
    // Built on the first call from the named notice constants and returned by reference
    // afterwards.
    static const std::vector<std::string> lines = {
        std::string(kAudioConsentNotice),
        std::string(kVideoConsentNotice),
        std::string(kMissingKeyNotice),
        std::string(kFellBackModelNotice),
        kReviewVocabularyNotice,
        std::string(kNoUsableTranscriptionModelText),
    };
    return lines;
}

std::optional<std::string> intakeOutcomeNotice(const IntakeOutcome& outcome)
{
    using O = IntakeOutcome;
    return std::visit(
        TextVisitors{
            [](const O::ConfirmationChanged&) -> Line {
                return "Another batch is awaiting confirmation, so the scanned batch was not added. Select its files "
                       "and folders again to add them.";
            },
            [](const O::TooManyVideos&) -> Line { return kTooManyVideosNotice; },
            [](const O::TooManyEntries&) -> Line { return kTooManyEntriesNotice; },
            [](const O::StagedDuplicates& d) -> Line {
                // `one` picks the singular forms. An absent action name falls back to "that
                // action".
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
                    // A path with a trailing separator has an empty filename, so its parent's last
                    // part names the folder.
                    names += folder.filename().empty() ? folder.parent_path().filename().string()
                                                       : folder.filename().string();
                }
                return "Still scanning " + names
                    + " when a new folder was dropped, so the earlier batch was skipped. Drop its files and folders "
                      "again to add them.";
            },
            [](const O::PendingReplaced& p) -> Line {
                // `countText` supplies the count together with its word form.
                return "Another batch replaced the pending confirmation for " + countText(p.count, "video", "videos")
                    + ". Select those files or folders again to add them.";
            },
            [](const O::NoVideosFound& n) -> Line {
                // A `reported` value of false suppresses the notice entirely.
                if (!n.reported)
                    return std::nullopt;
                return "No videos found in the dropped folder. Videos inside Photos libraries and app bundles are "
                       "skipped.";
            },
            [](const O::Duplicates& d) -> Line {
                if (d.count == 1)
                    return "That video is already in the queue.";
                return "Those " + formatInt(d.count) + " videos are already in the queue.";
            },
            [](const O::Skipped& s) -> Line {
                // An empty list yields no notice rather than a line saying zero items were
                // skipped.
                if (s.items.empty())
                    return std::nullopt;
                return skippedNotice(s.items);
            },
        },
        outcome.value);
}

std::string confirmTitle(const PendingIntake& batch)
{
    // The count is the number of identified files in the batch; for example, a non-transcription
    // batch of 12 gives "Add 12 Videos".
    const std::string count = base::formatInt(static_cast<std::int64_t>(batch.identified.size()));
    return (isTranscription(batch) ? "Transcribe " : "Add ") + count + " Videos";
}

std::string confirmationMessage(const PendingIntake& batch)
{
    std::string duplicates;
    // The duplicates clause is added only when at least one duplicate was skipped; with none, the
    // message has no parenthesis.
    if (batch.duplicatesSkipped >= 1)
        duplicates = " (" + countText(batch.duplicatesSkipped, "duplicate", "duplicates") + " skipped)";
    const std::string count = countText(static_cast<std::int64_t>(batch.identified.size()), "video", "videos");
    // Transcription batches say "selected" and warn about the upload and its cost before asking;
    // any other batch says "found" and asks to add.
    if (isTranscription(batch))
        return count + " selected" + duplicates
            + ". Each one is uploaded to the transcription provider configured in Settings \u25B8 Transcription, "
              "which uses your credit. Transcribe all?";
    return count + " found" + duplicates + ". Add all to the queue?";
}

} // namespace kestrova::app
