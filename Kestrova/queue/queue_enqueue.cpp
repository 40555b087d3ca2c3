// Turning identified files into items, with or without an action, and the job kind of an
// action.
#include "Kestrova/queue/queue_intake.h"

#include "Kestrova/queue/action_catalog.h"
#include "Kestrova/queue/intake_outcome.h"
#include "Kestrova/queue/queue_runs.h"
#include "kestrova_base/text/ascii_text.h"

namespace kestrova::app {

namespace {

// The same model id as in the Convert pass, but compared here ignoring ASCII case.
constexpr std::string_view kEnqueueModelWithOptions = "microsoft/mai-transcribe-2";
// The maxSize given to the default frames action.
constexpr int kDefaultFramesMaxSize = 1280;

// Only a Folder resolution yields a path; SameFolder and Unavailable yield none, so the job gets
// no output folder.
std::optional<std::filesystem::path> enqueueOutputFolderOf(const OutputDestination::Resolution& destination)
{
    if (const auto* folder = std::get_if<OutputDestination::Folder>(&destination))
        return folder->url;
    return std::nullopt;
}

// Precondition: the resolution holds Unavailable, since std::get throws otherwise; callers test
// isUnavailable first.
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
    // Returns a pointer into kind, valid only while kind lives; kinds without a preset get null
    // and skip the encoder checks in enqueue.
    if (const auto* convert = std::get_if<JobKind::Convert>(&kind.value))
        return &convert->preset;
    if (const auto* join = std::get_if<JobKind::Join>(&kind.value))
        return &join->preset;
    return nullptr;
}

// Any action other than Transcribe is logged as frames; the only caller passes Transcribe or
// Frames.
const char* actionLogName(const ActionID& action)
{
    return action.is<ActionID::Transcribe>() ? "action.transcribe" : "action.frames";
}

} // namespace

// A preset id the lookup cannot find, or Transcribe with no model id, gives no kind; any action
// not matched by the branches here becomes the frames action with fixed defaults.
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

// An explicit action resolves without the batch trim; only the selected action gets it, labelled
// by batchTrimLabel.
IntakeKind QueueIntake::intakeKind(const std::optional<ActionID>& action, bool external)
{
    const std::optional<ActionID>& selected = m_model.m_selectedActionID;
    if (action) {
        if (auto kind = m_model.jobKind(*action))
            return {std::move(kind), std::nullopt};
        // An explicit Transcribe with no usable model selects Transcribe, clears the no-action
        // notice if that now resolves, reports the missing model, and leaves the files to be
        // staged.
        if (action->is<ActionID::Transcribe>()) {
            m_model.setSelectedActionID(ActionID::transcribe());
            if (m_model.jobKind(ActionID::transcribe()))
                clearIntakeNotice(kNoResolvableActionNotice);
            noteNoUsableTranscriptionModel();
        }
        return {};
    }
    // Files opened from outside while Transcribe or Frames is selected are staged without an
    // action, and this is logged.
    if (external && selected && (selected->is<ActionID::Transcribe>() || selected->is<ActionID::Frames>())) {
        m_model.log().externalStaged(actionLogName(*selected));
        return {};
    }
    if (!selected)
        return {};
    auto kind = m_model.jobKind(*selected);
    if (!kind)
        return {};
    if (auto trim = m_model.batchTrim())
        return {replacingTrim(*kind, *trim), m_model.batchTrimLabel()};
    return {std::move(kind), std::nullopt};
}

std::int64_t QueueIntake::enqueue(std::vector<IdentifiedFile> entries, const JobKind& kind,
                                  std::optional<std::string> trimLabel,
                                  const OutputDestination::Resolution& destination, bool destinationWasOverridden)
{
    // Returns kept.size(), which also counts rows added as failed.
    if (m_model.m_isShuttingDown || !m_model.m_tools || entries.empty())
        return 0;
    const QueueCollaborators& collaborators = m_model.m_collaborators;
    // Files already running or waiting for this action are dropped before any other check.
    auto kept = dropDuplicates(entries, queuedFileIDsForAction(kind.actionID())).kept;

    if (const auto* transcribe = std::get_if<JobKind::Transcribe>(&kind.value)) {
        const std::string& model = transcribe->request.modelID;
        // Unsupported options send the files to staging with the intended kind, so each item keeps
        // the request's trim.
        if (base::equalsIgnoringAsciiCase(model, kEnqueueModelWithOptions)
            && !collaborators.transcriptionOptionsSupported(model, collaborators.transcriptionOptions(model))) {
            appendIntakeNotice(kReviewVocabularyNotice);
            m_model.setSelectedActionID(ActionID::transcribe());
            if (m_model.jobKind(ActionID::transcribe()))
                clearIntakeNotice(kNoResolvableActionNotice);
            return stageWithoutAction(std::move(kept), destination, destinationWasOverridden, kind);
        }
    }

    // Runs before the empty check, so a blocked preset is reported even when every file was a
    // duplicate.
    const engine::EncoderCapabilityPolicy policy = collaborators.encoderCapabilityPolicy();
    engine::Tools tools = *m_model.m_tools;
    if (const engine::Preset* preset = presetOf(kind)) {
        if (!policy.allows(*preset)) {
            noteHEVCUnavailable();
            return 0;
        }
        if (preset->usesLibx265() && policy.softwareHEVC == engine::SoftwareHEVCSource::external) {
            auto external = collaborators.externalSoftwareHEVCTools(tools);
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
        // Transcription jobs use neither the toolchain nor the destination folder, and rows they
        // reach never get the destination check below.
        if (const auto* transcribe = std::get_if<JobKind::Transcribe>(&kind.value)) {
            std::shared_ptr<TranscriptionJob> job;
            if (collaborators.transcriptionJobFactory)
                job = collaborators.transcriptionJobFactory->makeJob(
                    entry.url, transcribe->request, collaborators.transcriptDestinationResolver());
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
            if (collaborators.framesJobFactory)
                job = collaborators.framesJobFactory->makeJob(
                    {entry.url, frames->options, tools, enqueueOutputFolderOf(destination), collaborators.workRootOverride});
            if (!job) {
                // Frame export is not available in this build: the row says so instead of waiting forever.
                item.state.value = QueueItem::State::Failed{
                    {"frames", std::nullopt, kFramesUnavailableText, false}};
                added.push_back(std::move(item));
                continue;
            }
            item.attachJob(std::move(job), kind, trimLabel);
        } else {
            // Conversions and joins go through the conversion factory with the toolchain possibly
            // swapped above.
            auto job = collaborators.conversionJobFactory->makeJob(
                {entry.url, *mediaTaskOf(kind), tools, enqueueOutputFolderOf(destination), policy, std::nullopt,
                 collaborators.workRootOverride});
            item.attachJob(std::move(job), kind, trimLabel);
        }
        // The job is still attached, but an unavailable destination marks the row failed.
        if (isUnavailable(destination))
            item.state.value = QueueItem::State::Failed{destinationFailure(destination)};
        added.push_back(std::move(item));
    }
    const auto count = static_cast<std::int64_t>(kept.size());
    std::vector<std::pair<QUuid, std::shared_ptr<TranscriptionJob>>> preparing;
    // Only transcription rows still Waiting after attachJob have inputs prepared, so failed rows
    // are skipped.
    for (const auto& item : added) {
        if (item.transcription && item.state.is<QueueItem::State::Waiting>())
            preparing.emplace_back(item.id, item.transcription);
    }
    m_model.appendItems(std::move(added));
    for (const auto& [id, job] : preparing)
        m_model.m_runs->prepareTranscriptionInput(id, job);
    // Emitted after the rows are in the model and their inputs are being prepared.
    emit m_model.jobsReady();
    return count;
}

std::int64_t QueueIntake::stageWithoutAction(std::vector<IdentifiedFile> entries,
                                             const OutputDestination::Resolution& destination,
                                             bool destinationWasOverridden, const std::optional<JobKind>& targetKind)
{
    if (entries.empty())
        return 0;
    // Only already-staged files count as duplicates here, not queued ones.
    auto filtered = dropDuplicates(entries, queuedFileIDs());
    if (filtered.kept.empty()) {
        // A notice is posted only when files were dropped as duplicates; an empty result with none
        // dropped is silent.
        if (filtered.skipped >= 1)
            postIntakeNotice(IntakeOutcome{IntakeOutcome::Duplicates{filtered.skipped}});
        return 0;
    }
    const auto* transcribe = targetKind ? std::get_if<JobKind::Transcribe>(&targetKind->value) : nullptr;
    std::vector<QueueItem> added;
    for (auto& entry : filtered.kept) {
        QueueItem item(entry.url, entry.id, destination, destinationWasOverridden);
        // A transcription target keeps the request's trim on each item and skips the
        // unavailable-destination check.
        if (transcribe)
            item.pendingTrim = transcribe->request.trim;
        else if (isUnavailable(destination))
            item.state.value = QueueItem::State::Failed{destinationFailure(destination)};
        added.push_back(std::move(item));
    }
    const auto count = static_cast<std::int64_t>(added.size());
    m_model.appendItems(std::move(added));
    m_model.log().staged(count);
    return count;
}

// Only items waiting for an action count, so a file queued with some action can still be staged
// again.
std::unordered_set<IntakeFileID> QueueIntake::queuedFileIDs() const
{
    std::unordered_set<IntakeFileID> ids;
    for (const auto& item : m_model.m_items) {
        if (item.sourceID && item.state.is<QueueItem::State::NeedsPreset>())
            ids.insert(*item.sourceID);
    }
    return ids;
}

std::unordered_set<IntakeFileID> QueueIntake::queuedFileIDsForAction(const ActionID& action) const
{
    std::unordered_set<IntakeFileID> ids;
    for (const auto& item : m_model.m_items) {
        // Only Running and Waiting rows count, so a file whose earlier job for this action has
        // ended can be sent again.
        const bool active = item.state.is<QueueItem::State::Running>() || item.state.is<QueueItem::State::Waiting>();
        if (item.sourceID && active && item.descriptor && item.descriptor->id == action)
            ids.insert(*item.sourceID);
    }
    return ids;
}

} // namespace kestrova::app
