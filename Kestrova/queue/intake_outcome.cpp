#include "Kestrova/queue/intake_outcome.h"

#include "converter_engine/number_text.h"

namespace kestrova::app {

namespace {

template <typename... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};

using engine::formatInt;
using Line = std::optional<std::string>;

} // namespace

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
        },
        outcome.value);
}

} // namespace kestrova::app
