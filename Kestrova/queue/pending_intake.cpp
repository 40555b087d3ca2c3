/*
 * Builds the title and message of the confirmation asked before a held batch becomes queue items.
 * A batch whose kind is Transcribe gets transcription wording; any other kind, or none, gets
 * adding wording. Counts come from the identified files and duplicatesSkipped.
 */
#include "Kestrova/queue/pending_intake.h"

#include "converter_engine/number_text.h"

namespace kestrova::app {

namespace {

bool isTranscription(const PendingIntake& batch)
{
    return batch.kind && batch.kind->is<JobKind::Transcribe>();
}

std::string plural(std::int64_t count, const char* noun)
{
    // Adds "s" for any count but 1, so 0 gives "0 videos".
    return engine::formatInt(count) + " " + noun + (count == 1 ? "" : "s");
}

} // namespace

std::string confirmTitle(const PendingIntake& batch)
{
    const std::string count = engine::formatInt(static_cast<std::int64_t>(batch.identified.size()));
    return (isTranscription(batch) ? "Transcribe " : "Add ") + count + " Videos";
}

std::string confirmationMessage(const PendingIntake& batch)
{
    std::string duplicates;
    // The clause appears only when at least one duplicate was skipped: 3 files and 1 duplicate
    // give "3 videos found (1 duplicate skipped). Add all to the queue?"
    if (batch.duplicatesSkipped >= 1)
        duplicates = " (" + plural(batch.duplicatesSkipped, "duplicate") + " skipped)";
    const std::string count = plural(static_cast<std::int64_t>(batch.identified.size()), "video");
    if (isTranscription(batch))
        return count + " selected" + duplicates
            + ". Each one is uploaded to the transcription provider configured in Settings \u25B8 Transcription, "
              "which uses your credit. Transcribe all?";
    return count + " found" + duplicates + ". Add all to the queue?";
}

} // namespace kestrova::app
