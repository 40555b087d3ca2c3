/*
 * Creates queue items with fresh random ids and swaps a job into an existing item. It also derives
 * the two texts a row shows: its title and its status line. attachJob is the step that turns a
 * staged item into a waiting one with exactly one job field set.
 */
#include "Kestrova/queue/queue_item.h"

#include "Kestrova/queue/action_catalog.h"
#include "kestrova_base/files/random_id.h"

#include <QString>

namespace kestrova::app {

QUuid newQueueID()
{
    // The UUID text from makeUuidV4 is parsed into a QUuid.
    return QUuid::fromString(QString::fromStdString(base::makeUuidV4()));
}

// Only identity and destination are filled here. The job, kind and descriptor stay empty, and
// state keeps its NeedsPreset default until attachJob runs.
QueueItem::QueueItem(std::filesystem::path source, std::optional<IntakeFileID> sourceID,
                     OutputDestination::Resolution destination, bool destinationWasOverridden)
    : id(newQueueID())
    , source(std::move(source))
    , sourceID(std::move(sourceID))
    , destination(std::move(destination))
    , destinationWasOverridden(destinationWasOverridden)
{
}

void QueueItem::attachJob(QueueJob newJob, JobKind newKind, std::optional<std::string> newTrimLabel)
{
    // All three fields are cleared first, so a job held from an earlier attach cannot survive next
    // to the new one.
    job.reset();
    transcription.reset();
    frames.reset();
    std::visit(
        [this](auto&& held) {
            using Held = std::decay_t<decltype(held)>;
            // The variant's held type picks the field. The final branch can only be the
            // frame-extraction job.
            if constexpr (std::is_same_v<Held, std::shared_ptr<ConversionJobHandle>>)
                job = std::move(held);
            else if constexpr (std::is_same_v<Held, std::shared_ptr<TranscriptionJob>>)
                transcription = std::move(held);
            else
                frames = std::move(held);
        },
        std::move(newJob));
    // The descriptor is read from newKind before newKind is moved into `kind`.
    descriptor = descriptorOf(newKind);
    kind = std::move(newKind);
    trimLabel = std::move(newTrimLabel);
    // The item waits whatever state it had before, failed or needing a preset included.
    state.value = State::Waiting{};
}

std::string displayName(const QueueItem& item)
{
    std::string name = item.source.filename().string();
    // For example, "a.mov" with clip label "Intro" becomes "a.mov · Intro".
    if (item.clipLabel)
        name += " \u00B7 " + *item.clipLabel;
    return name;
}

std::string statusText(const QueueItem::State& state, const std::optional<ActionID>& action)
{
    using S = QueueItem::State;
    // Picks one of five texts by action. No action, or an action other than the four named, gets
    // the conversion text.
    auto byAction = [&](std::string_view audio, std::string_view cut, std::string_view transcript,
                        std::string_view frames, std::string_view conversion) -> std::string {
        if (!action)
            return std::string(conversion);
        if (action->is<ActionID::ExtractAudio>())
            return std::string(audio);
        if (action->is<ActionID::FastCut>())
            return std::string(cut);
        if (action->is<ActionID::Transcribe>())
            return std::string(transcript);
        if (action->is<ActionID::Frames>())
            return std::string(frames);
        return std::string(conversion);
    };
    if (state.is<S::Running>())
        return byAction(kExtractingAudioStatus, kCuttingStatus, kTranscribingStatus, kExportingFramesStatus,
                        kConvertingStatus);
    if (state.is<S::Done>())
        return byAction(kExtractedStatus, kFastCutStatus, kTranscribedStatus, kFramesExportedStatus, kConvertedStatus);
    // A failure shows the cancelled text when the job was cancelled, otherwise the failed text.
    if (const auto* failed = std::get_if<S::Failed>(&state.value))
        return std::string(failed->failure.wasCancelled ? kCancelledStatus : kFailedStatus);
    if (state.is<S::NeedsPreset>())
        return std::string(kWaitingForActionStatus);
    // Reached only for the Waiting case.
    return std::string(kWaitingStatus);
}

} // namespace kestrova::app
