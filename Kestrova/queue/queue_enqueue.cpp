// QueueModel: turning identified files into items, with or without an action.
#include "Kestrova/queue/queue_model.h"

#include "Kestrova/queue/action_catalog.h"
#include "Kestrova/queue/intake_outcome.h"
#include "converter_engine/platform/ascii_text.h"


namespace kestrova::app {

namespace {

constexpr std::string_view kModelWithOptions = "microsoft/mai-transcribe-2";
constexpr int kDefaultFramesMaxSize = 1280;

std::optional<std::filesystem::path> outputFolderOf(const OutputDestination::Resolution& destination)
{
    if (const auto* folder = std::get_if<OutputDestination::Folder>(&destination))
        return folder->url;
    return std::nullopt;
}

engine::JobFailure destinationFailure(const OutputDestination::Resolution& destination)
{
    const auto& unavailable = std::get<OutputDestination::Unavailable>(destination);
    return {"destination", std::nullopt, unavailable.message, false};
}

bool isUnavailable(const OutputDestination::Resolution& destination)
{
    return std::holds_alternative<OutputDestination::Unavailable>(destination);
}

// The preset of a conversion or join.
const engine::Preset* presetOf(const JobKind& kind)
{
    if (const auto* convert = std::get_if<JobKind::Convert>(&kind.value))
        return &convert->preset;
    if (const auto* join = std::get_if<JobKind::Join>(&kind.value))
        return &join->preset;
    return nullptr;
}

const char* actionLogName(const ActionID& action)
{
    return action.is<ActionID::Transcribe>() ? "action.transcribe" : "action.frames";
}

} // namespace

std::optional<JobKind> QueueModel::jobKind(const ActionID& action) const
{
    if (const auto* preset = std::get_if<ActionID::Preset>(&action.value)) {
        if (auto found = m_collaborators.presetLookup(preset->id))
            return JobKind{JobKind::Convert{*found}};
        return std::nullopt;
    }
    if (action.is<ActionID::ExtractAudio>())
        return JobKind{JobKind::ExtractAudio{
            engine::AudioExtractionOptions(engine::AudioExtractionCodec::aac, 192, std::nullopt, std::nullopt)}};
    if (action.is<ActionID::FastCut>())
        return JobKind{JobKind::FastCut{}};
    if (action.is<ActionID::Transcribe>()) {
        auto model = m_collaborators.transcriptionModelID();
        if (!model)
            return std::nullopt;
        TranscriptionRequest request;
        request.modelID = *model;
        return JobKind{JobKind::Transcribe{request}};
    }
    FrameExtractionOptions frames;
    frames.mode = FrameSelectionMode::changes;
    frames.maxSize = kDefaultFramesMaxSize;
    frames.format = FrameImageFormat::jpeg;
    frames.contactSheet = true;
    return JobKind{JobKind::Frames{frames}};
}

IntakeKind QueueModel::intakeKind(const std::optional<ActionID>& action, bool external)
{
    if (action) {
        if (auto kind = jobKind(*action))
            return {std::move(kind), std::nullopt};
        if (action->is<ActionID::Transcribe>()) {
            setSelectedActionID(ActionID::transcribe());
            if (jobKind(ActionID::transcribe()))
                clearIntakeNotice(kNoResolvableActionNotice);
            noteNoUsableTranscriptionModel();
        }
        return {};
    }
    if (external && m_selectedActionID
        && (m_selectedActionID->is<ActionID::Transcribe>() || m_selectedActionID->is<ActionID::Frames>())) {
        log().externalStaged(actionLogName(*m_selectedActionID));
        return {};
    }
    if (!m_selectedActionID)
        return {};
    auto kind = jobKind(*m_selectedActionID);
    if (!kind)
        return {};
    if (auto trim = batchTrim())
        return {replacingTrim(*kind, *trim), batchTrimLabel()};
    return {std::move(kind), std::nullopt};
}

std::int64_t QueueModel::enqueue(std::vector<IdentifiedFile> entries, const JobKind& kind,
                                 std::optional<std::string> trimLabel, const OutputDestination::Resolution& destination,
                                 bool destinationWasOverridden)
{
    if (m_isShuttingDown || !m_tools || entries.empty())
        return 0;
    auto kept = dropDuplicates(entries, queuedFileIDsForAction(kind.actionID())).kept;

    if (const auto* transcribe = std::get_if<JobKind::Transcribe>(&kind.value)) {
        const std::string& model = transcribe->request.modelID;
        if (platform::equalsIgnoringAsciiCase(model, kModelWithOptions)
            && !m_collaborators.transcriptionOptionsSupported(model, m_collaborators.transcriptionOptions(model))) {
            appendIntakeNotice(kReviewVocabularyNotice);
            setSelectedActionID(ActionID::transcribe());
            if (jobKind(ActionID::transcribe()))
                clearIntakeNotice(kNoResolvableActionNotice);
            return stageWithoutAction(std::move(kept), destination, destinationWasOverridden, kind);
        }
    }

    const engine::EncoderCapabilityPolicy policy = m_collaborators.encoderCapabilityPolicy();
    engine::Tools tools = *m_tools;
    if (const engine::Preset* preset = presetOf(kind)) {
        if (!policy.allows(*preset)) {
            noteHEVCUnavailable();
            return 0;
        }
        if (preset->usesLibx265() && policy.softwareHEVC == engine::SoftwareHEVCSource::external) {
            auto external = m_collaborators.externalSoftwareHEVCTools(tools);
            if (!external) {
                noteHEVCUnavailable();
                return 0;
            }
            tools = *external;
        }
    }
    if (kept.empty())
        return 0;

    std::vector<QueueItem> added;
    for (auto& entry : kept) {
        // NOTE: the flag is kept on queued items too, not only on staged ones: the row must not
        // claim the settings' folder for a batch the user sent elsewhere.
        QueueItem item(entry.url, entry.id, destination, destinationWasOverridden);
        if (const auto* transcribe = std::get_if<JobKind::Transcribe>(&kind.value)) {
            std::shared_ptr<TranscriptionJob> job;
            if (m_collaborators.transcriptionJobFactory)
                job = m_collaborators.transcriptionJobFactory->makeJob(
                    entry.url, transcribe->request, m_collaborators.transcriptDestinationResolver());
            if (!job) {
                item.state.value =
                    QueueItem::State::Failed{{"transcription", std::nullopt, kTranscriptionToolsMissingText, false}};
                added.push_back(std::move(item));
                continue;
            }
            item.attachJob(std::move(job), kind, trimLabel);
            added.push_back(std::move(item));
            continue;
        }
        if (const auto* frames = std::get_if<JobKind::Frames>(&kind.value)) {
            std::shared_ptr<FrameExtractionJob> job;
            if (m_collaborators.framesJobFactory)
                job = m_collaborators.framesJobFactory->makeJob(
                    {entry.url, frames->options, tools, outputFolderOf(destination), m_collaborators.workRootOverride});
            if (!job) {
                // Frame export is not available in this build: the row says so instead of waiting forever.
                item.state.value = QueueItem::State::Failed{
                    {"frames", std::nullopt, kFramesUnavailableText, false}};
                added.push_back(std::move(item));
                continue;
            }
            item.attachJob(std::move(job), kind, trimLabel);
        } else {
            auto job = m_collaborators.conversionJobFactory->makeJob(
                {entry.url, *mediaTaskOf(kind), tools, outputFolderOf(destination), policy, std::nullopt,
                 m_collaborators.workRootOverride});
            item.attachJob(std::move(job), kind, trimLabel);
        }
        if (isUnavailable(destination))
            item.state.value = QueueItem::State::Failed{destinationFailure(destination)};
        added.push_back(std::move(item));
    }
    const auto count = static_cast<std::int64_t>(kept.size());
    std::vector<std::pair<QUuid, std::shared_ptr<TranscriptionJob>>> preparing;
    for (const auto& item : added) {
        if (item.transcription && item.state.is<QueueItem::State::Waiting>())
            preparing.emplace_back(item.id, item.transcription);
    }
    appendItems(std::move(added));
    for (const auto& [id, job] : preparing)
        prepareTranscriptionInput(id, job);
    emit jobsReady();
    return count;
}

std::int64_t QueueModel::stageWithoutAction(std::vector<IdentifiedFile> entries,
                                            const OutputDestination::Resolution& destination,
                                            bool destinationWasOverridden, const std::optional<JobKind>& targetKind)
{
    if (entries.empty())
        return 0;
    auto filtered = dropDuplicates(entries, queuedFileIDs());
    if (filtered.kept.empty()) {
        if (filtered.skipped >= 1)
            postIntakeNotice(IntakeOutcome{IntakeOutcome::Duplicates{filtered.skipped}});
        return 0;
    }
    const auto* transcribe = targetKind ? std::get_if<JobKind::Transcribe>(&targetKind->value) : nullptr;
    std::vector<QueueItem> added;
    for (auto& entry : filtered.kept) {
        QueueItem item(entry.url, entry.id, destination, destinationWasOverridden);
        if (transcribe)
            item.pendingTrim = transcribe->request.trim;
        else if (isUnavailable(destination))
            item.state.value = QueueItem::State::Failed{destinationFailure(destination)};
        added.push_back(std::move(item));
    }
    const auto count = static_cast<std::int64_t>(added.size());
    appendItems(std::move(added));
    log().staged(count);
    return count;
}

void QueueModel::noteHEVCUnavailable()
{
    setIntakeNotice(std::string(kHEVCUnavailableNotice));
    log().hevcBlocked();
}

void QueueModel::noteNoUsableTranscriptionModel()
{
    appendIntakeNotice(std::string(kNoUsableTranscriptionModelText));
    log().noUsableTranscriptionModel();
}

std::unordered_set<IntakeFileID> QueueModel::queuedFileIDs() const
{
    std::unordered_set<IntakeFileID> ids;
    for (const auto& item : m_items) {
        if (item.sourceID && item.state.is<QueueItem::State::NeedsPreset>())
            ids.insert(*item.sourceID);
    }
    return ids;
}

std::unordered_set<IntakeFileID> QueueModel::queuedFileIDsForAction(const ActionID& action) const
{
    std::unordered_set<IntakeFileID> ids;
    for (const auto& item : m_items) {
        const bool active = item.state.is<QueueItem::State::Running>() || item.state.is<QueueItem::State::Waiting>();
        if (item.sourceID && active && item.descriptor && item.descriptor->id == action)
            ids.insert(*item.sourceID);
    }
    return ids;
}

void QueueModel::postIntakeNotice(const IntakeOutcome& outcome)
{
    using O = IntakeOutcome;
    const QueueLog queueLog = log();
    std::visit(
        [&](const auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, O::ConfirmationChanged>)
                queueLog.confirmationChanged();
            else if constexpr (std::is_same_v<T, O::TooManyVideos> || std::is_same_v<T, O::TooManyEntries>)
                queueLog.budgetExceeded();
            else if constexpr (std::is_same_v<T, O::StagedDuplicates>)
                queueLog.stagedDuplicates(o.count);
            else if constexpr (std::is_same_v<T, O::NoResolvableAction>)
                queueLog.noResolvableAction();
            else if constexpr (std::is_same_v<T, O::Superseded>)
                queueLog.superseded(static_cast<std::int64_t>(o.folders.size()));
            else if constexpr (std::is_same_v<T, O::PendingReplaced>)
                queueLog.pendingReplaced(o.count);
            else if constexpr (std::is_same_v<T, O::NoVideosFound>) {
                if (o.reported)
                    queueLog.noVideosFound();
            } else if constexpr (std::is_same_v<T, O::Skipped>) {
                // The notice names them; file names stay out of the log.
            } else
                queueLog.addedNothing(o.count);
        },
        outcome.value);
    if (auto line = intakeOutcomeNotice(outcome))
        appendIntakeNotice(*line);
}

} // namespace kestrova::app
