// QueueModel: the Convert pass over staged items, with clip lists turned into separate clip
// jobs or one joined job.
#include "Kestrova/queue/queue_model.h"

#include "Kestrova/queue/action_catalog.h"
#include "Kestrova/queue/batch_trim.h"
#include "Kestrova/queue/intake_outcome.h"
#include "Kestrova/queue/job_texts.h"

namespace kestrova::app {

namespace {

constexpr std::string_view kModelWithOptions = "microsoft/mai-transcribe-2";
constexpr const char* kClipListsNeedPresetNotice =
    "Clip lists require a video or GIF conversion preset. Choose one before converting.";
constexpr const char* kFramesUnavailableText = "Frame export isn\u2019t available in this build.";

std::string asciiLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::optional<std::filesystem::path> outputFolderOf(const OutputDestination::Resolution& destination)
{
    if (const auto* folder = std::get_if<OutputDestination::Folder>(&destination))
        return folder->url;
    return std::nullopt;
}

std::string clipLabelOf(std::size_t index, const engine::ClipSelection& clip)
{
    std::string label = "Clip " + std::to_string(index + 1);
    if (!clip.name.empty())
        label += " \u00B7 " + clip.name;
    return label;
}

} // namespace

bool QueueModel::checkClipListsHavePreset()
{
    if (m_selectedActionID && m_selectedActionID->is<ActionID::FastCut>())
        return true;
    if (!hasStagedClipLists())
        return true;
    const auto kind = m_selectedActionID ? jobKind(*m_selectedActionID) : std::nullopt;
    if (!kind || !kind->is<JobKind::Convert>()) {
        setIntakeNotice(std::string(kClipListsNeedPresetNotice));
        return false;
    }
    return true;
}

void QueueModel::convertStaged()
{
    const auto actionKind = m_selectedActionID ? jobKind(*m_selectedActionID) : std::nullopt;
    const bool recoveryOnly = hasStagedRecoveryItems() && actionKind && actionKind->is<JobKind::Convert>();
    std::vector<std::size_t> staged;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const QueueItem& entry = m_items[i];
        if (entry.state.is<QueueItem::State::NeedsPreset>()
            && (!recoveryOnly || m_conversionRecoveryIDs.contains(entry.id)))
            staged.push_back(i);
    }
    if (staged.empty() || !m_tools)
        return;
    if (!actionKind) {
        postIntakeNotice(IntakeOutcome{IntakeOutcome::NoResolvableAction{}});
        return;
    }
    if (const auto* transcribe = std::get_if<JobKind::Transcribe>(&actionKind->value)) {
        const std::string& model = transcribe->request.modelID;
        if (asciiLower(model) == kModelWithOptions
            && !m_collaborators.transcriptionOptionsSupported(model, m_collaborators.transcriptionOptions(model))) {
            appendIntakeNotice(kReviewVocabularyNotice);
            return;
        }
    }
    if (actionKind->is<JobKind::FastCut>()) {
        setFastCutReview(makeFastCutReviewRequest());
        return;
    }
    if (!checkClipListsHavePreset())
        return;

    const auto batch = batchTrim();
    const JobKind batchKind = batch ? replacingTrim(*actionKind, *batch) : *actionKind;
    const engine::EncoderCapabilityPolicy policy = m_collaborators.encoderCapabilityPolicy();
    engine::Tools tools = *m_tools;
    if (const auto* convert = std::get_if<JobKind::Convert>(&batchKind.value)) {
        if (!policy.allows(convert->preset)) {
            noteHEVCUnavailable();
            return;
        }
        if (convert->preset.usesLibx265() && policy.softwareHEVC == engine::SoftwareHEVCSource::external) {
            auto external = m_collaborators.externalSoftwareHEVCTools(tools);
            if (!external) {
                noteHEVCUnavailable();
                return;
            }
            tools = *external;
        }
    }

    const ActionDescriptor actionDescriptor = descriptorOf(batchKind);
    const OutputDestination::Resolution general = m_collaborators.destinationResolver(std::nullopt);
    auto seen = queuedFileIDsForAction(batchKind.actionID());
    std::int64_t assigned = 0;
    std::vector<std::size_t> dropped;
    QHash<QUuid, std::vector<QueueItem>> replacements;
    std::vector<std::pair<QUuid, std::shared_ptr<TranscriptionJob>>> preparing;
    const bool inverted = isBatchTrimInverted();

    auto conversionJob = [&](const std::filesystem::path& source, engine::MediaTask task,
                             const OutputDestination::Resolution& destination) {
        return m_collaborators.conversionJobFactory->makeJob({source, std::move(task), tools,
                                                              outputFolderOf(destination), policy, std::nullopt,
                                                              m_collaborators.workRootOverride});
    };

    for (std::size_t position : staged) {
        QueueItem& entry = m_items[position];
        // a. The item's own trim wins over the batch trim.
        std::optional<engine::Trim> trim = entry.pendingTrim;
        if (!trim && !inverted)
            trim = batch;
        const JobKind itemKind = trim ? replacingTrim(*actionKind, *trim) : *actionKind;
        const std::optional<std::string> trimLabel = trim ? trimRangeLabel(*trim) : std::nullopt;
        // b. One job per file and action.
        if (entry.sourceID && !seen.insert(*entry.sourceID).second) {
            dropped.push_back(position);
            continue;
        }
        // c, d. Where the output goes; the item records what is used.
        const OutputDestination::Resolution destination = entry.destinationWasOverridden ? entry.destination : general;
        const bool transcription = itemKind.is<JobKind::Transcribe>();
        if (!transcription && std::holds_alternative<OutputDestination::Unavailable>(destination)) {
            entry.destination = destination;
            entry.state.value = QueueItem::State::Failed{
                {"destination", std::nullopt, std::get<OutputDestination::Unavailable>(destination).message, false}};
            continue;
        }
        // e. Clip lists with a conversion preset.
        const auto* convert = std::get_if<JobKind::Convert>(&actionKind->value);
        if (entry.pendingClips && convert) {
            const std::vector<engine::ClipSelection> clips = *entry.pendingClips;
            if (entry.pendingClipMode == ClipExportMode::separate) {
                std::vector<QueueItem> clipItems;
                for (std::size_t i = 0; i < clips.size(); ++i) {
                    QueueItem clipItem = i == 0 ? entry
                                                : QueueItem(entry.source, entry.sourceID, destination,
                                                            entry.destinationWasOverridden);
                    clipItem.destination = destination;
                    const engine::Preset preset = engine::clipPreset(clips[i], convert->preset,
                                                                     static_cast<std::int64_t>(i));
                    clipItem.pendingClips.reset();
                    clipItem.pendingTrim.reset();
                    clipItem.clipLabel = clipLabelOf(i, clips[i]);
                    clipItem.sourceDurationSeconds = entry.sourceDurationSeconds;
                    clipItem.attachJob(conversionJob(entry.source, engine::MediaTask::convert(preset), destination),
                                       JobKind{JobKind::Convert{preset}}, trimRangeLabel(clips[i].trim));
                    clipItems.push_back(std::move(clipItem));
                    ++assigned;
                }
                replacements.insert(entry.id, std::move(clipItems));
                continue;
            }
            std::vector<engine::Trim> ranges;
            for (const auto& clip : clips)
                ranges.push_back(clip.trim);
            const bool removing = entry.pendingClipMode == ClipExportMode::remove;
            entry.destination = destination;
            entry.pendingClips.reset();
            entry.pendingTrim.reset();
            entry.pendingClipMode = ClipExportMode::separate;
            entry.clipLabel = "Joined video";
            entry.attachJob(conversionJob(entry.source, engine::MediaTask::join(convert->preset, ranges, removing),
                                          destination),
                            JobKind{JobKind::Join{convert->preset, ranges, removing}}, std::nullopt);
            ++assigned;
            continue;
        }
        // f. One job of the item's kind.
        if (const auto* transcribe = std::get_if<JobKind::Transcribe>(&itemKind.value)) {
            std::shared_ptr<TranscriptionJob> job;
            if (m_collaborators.transcriptionJobFactory)
                job = m_collaborators.transcriptionJobFactory->makeJob(
                    entry.source, transcribe->request, m_collaborators.transcriptDestinationResolver());
            if (!job) {
                entry.state.value =
                    QueueItem::State::Failed{{"transcription", std::nullopt, kTranscriptionToolsMissingText, false}};
                continue;
            }
            entry.attachJob(job, itemKind, trimLabel);
            preparing.emplace_back(entry.id, job);
        } else if (const auto* frames = std::get_if<JobKind::Frames>(&itemKind.value)) {
            std::shared_ptr<FrameExtractionJob> job;
            if (m_collaborators.framesJobFactory)
                job = m_collaborators.framesJobFactory->makeJob(entry.source, frames->options, tools,
                                                                outputFolderOf(destination));
            if (!job) {
                entry.state.value = QueueItem::State::Failed{{"frames", std::nullopt, kFramesUnavailableText, false}};
                continue;
            }
            entry.destination = destination;
            entry.attachJob(job, itemKind, trimLabel);
        } else {
            entry.destination = destination;
            entry.attachJob(conversionJob(entry.source, *mediaTaskOf(itemKind), destination), itemKind, trimLabel);
        }
        ++assigned;
    }

    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it)
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(*it));
    setItems(expandItems(std::move(m_items), std::move(replacements)));
    for (const auto& [id, job] : preparing)
        prepareTranscriptionInput(id, job);

    const auto droppedCount = static_cast<std::int64_t>(dropped.size());
    if (assigned > 0)
        setIntakeNotice(std::nullopt);
    if (droppedCount > 0)
        postIntakeNotice(IntakeOutcome{IntakeOutcome::StagedDuplicates{droppedCount, actionDescriptor.displayName}});
    log().stagedStart(actionLogLabel(actionDescriptor), assigned, droppedCount);
    startNext();
}

} // namespace kestrova::app
