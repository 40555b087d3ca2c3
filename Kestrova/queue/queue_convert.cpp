// QueueModel: the Convert pass over staged items, with clip lists turned into separate clip
// jobs or one joined job.
#include "Kestrova/queue/queue_model.h"

#include "Kestrova/queue/action_catalog.h"
#include "Kestrova/queue/batch_trim.h"
#include "Kestrova/queue/intake_outcome.h"
#include "Kestrova/queue/job_texts.h"
#include "Kestrova/queue/queue_intake.h"
#include "Kestrova/queue/queue_runs.h"
#include "Kestrova/queue/queue_texts.h"
#include "kestrova_base/text/ascii_text.h"

namespace kestrova::app {

namespace {

// Only a transcription whose model id, lowercased, equals this constant has its options checked
// before the Convert pass starts.
constexpr std::string_view kModelWithOptions = "microsoft/mai-transcribe-2";

// The per-item half of one Convert pass: builds each staged item's job, or its clip jobs,
// and records where its output goes.
class ConvertPass {
public:
    // Takes the action's kind before any batch trim, because convert() picks the trim per item and
    // an item's own trim may replace it. policy and tools are the ones convertStaged already
    // checked, possibly swapped for the external HEVC toolchain; general is the destination for
    // rows whose destination was not overridden.
    ConvertPass(const QueueCollaborators& collaborators, JobKind actionKind, std::optional<engine::Trim> batchTrim,
                engine::EncoderCapabilityPolicy policy, engine::Tools tools, OutputDestination::Resolution general)
        : m_collaborators(collaborators)
        , m_actionKind(std::move(actionKind))
        , m_batchTrim(std::move(batchTrim))
        , m_policy(policy)
        , m_tools(std::move(tools))
        , m_general(std::move(general))
    {
    }

    // The number of jobs made for the item (0 when it failed).
    std::int64_t convert(QueueItem& entry)
    {
        // The item's own trim wins over the batch trim.
        const std::optional<engine::Trim> trim = entry.pendingTrim ? entry.pendingTrim : m_batchTrim;
        // A present trim is folded into the kind through replacingTrim, and its range label is
        // what the row shows.
        const JobKind kind = trim ? replacingTrim(m_actionKind, *trim) : m_actionKind;
        const std::optional<std::string> trimLabel = trim ? trimRangeLabel(*trim) : std::nullopt;
        // A row sent to its own folder keeps it; every other row follows the batch-wide resolution
        // computed once per pass.
        const OutputDestination::Resolution destination = entry.destinationWasOverridden ? entry.destination : m_general;
        // Transcriptions return before the destination is written or checked, since their jobs
        // take a destination from transcriptDestinationResolver instead.
        if (const auto* transcribe = std::get_if<JobKind::Transcribe>(&kind.value))
            return transcription(entry, kind, *transcribe, trimLabel);
        // The row records where the job writes, so it never shows one folder while using another.
        entry.destination = destination;
        // An unavailable destination fails the row with the resolver's message and makes no job,
        // so the item counts 0.
        if (const auto* unavailable = std::get_if<OutputDestination::Unavailable>(&destination)) {
            entry.state.value = QueueItem::State::Failed{{"destination", std::nullopt, unavailable->message, false}};
            return 0;
        }
        // Clip lists are matched against the action kind before any trim, so they still apply when
        // a batch trim is set; an item with clips under a non-Convert kind falls through to the
        // single-job paths below.
        const auto* convert = std::get_if<JobKind::Convert>(&m_actionKind.value);
        if (entry.pendingClips && convert) {
            // Separate mode gives one job per clip; any other mode gives one joined job over all
            // ranges.
            if (entry.pendingClipMode == ClipExportMode::separate)
                return separateClips(entry, convert->preset, destination);
            joinRanges(entry, convert->preset, destination);
            return 1;
        }
        if (const auto* frames = std::get_if<JobKind::Frames>(&kind.value)) {
            std::shared_ptr<FrameExtractionJob> job;
            // A missing factory and a null job both end the same way: the row fails with the
            // frames-unavailable text.
            if (m_collaborators.framesJobFactory)
                job = m_collaborators.framesJobFactory->makeJob({entry.source, frames->options, m_tools,
                                                                 OutputDestination::folderOf(destination),
                                                                 m_collaborators.workRootOverride});
            if (!job) {
                entry.state.value = QueueItem::State::Failed{{"frames", std::nullopt, kFramesUnavailableText, false}};
                return 0;
            }
            entry.attachJob(job, kind, trimLabel);
            return 1;
        }
        // Every remaining kind becomes one conversion job built from the kind's media task.
        entry.attachJob(conversionJob(entry.source, *mediaTaskOf(kind), destination), kind, trimLabel);
        return 1;
    }

    // Filled by separateClips: each original item's id mapped to the clip items that take its
    // place; convertStaged hands it to expandItems once the loop is done.
    QHash<QUuid, std::vector<QueueItem>> replacements;
    // Transcription jobs made in this pass; their inputs are prepared only after the items are in
    // the model.
    std::vector<std::pair<QUuid, std::shared_ptr<TranscriptionJob>>> preparing;

private:
    // Every conversion in a pass gets the same checked toolchain and policy; only the output
    // folder comes from the row's destination.
    std::shared_ptr<ConversionJobHandle> conversionJob(const std::filesystem::path& source, engine::MediaTask task,
                                                       const OutputDestination::Resolution& destination) const
    {
        return m_collaborators.conversionJobFactory->makeJob({source, std::move(task), m_tools,
                                                              OutputDestination::folderOf(destination), m_policy, std::nullopt,
                                                              m_collaborators.workRootOverride});
    }

    std::int64_t transcription(QueueItem& entry, const JobKind& kind, const JobKind::Transcribe& transcribe,
                               const std::optional<std::string>& trimLabel)
    {
        std::shared_ptr<TranscriptionJob> job;
        // The transcript destination is resolved again for each job, not once per pass.
        if (m_collaborators.transcriptionJobFactory)
            job = m_collaborators.transcriptionJobFactory->makeJob(entry.source, transcribe.request,
                                                                   m_collaborators.transcriptDestinationResolver());
        if (!job) {
            entry.state.value =
                QueueItem::State::Failed{{"transcription", std::nullopt, kTranscriptionToolsMissingText, false}};
            return 0;
        }
        entry.attachJob(job, kind, trimLabel);
        // Recorded so convertStaged can call prepareTranscriptionInput after setItems.
        preparing.emplace_back(entry.id, job);
        return 1;
    }

    // One item per clip in the item's place, the first keeping its id.
    std::int64_t separateClips(const QueueItem& entry, const engine::Preset& preset,
                               const OutputDestination::Resolution& destination)
    {
        // Example: three clips give three items; the first is a copy of the entry and keeps its
        // id, the other two are new items for the same source and destination, each labelled by
        // its index and clip name.
        const std::vector<engine::ClipSelection> clips = *entry.pendingClips;
        std::vector<QueueItem> clipItems;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            QueueItem clipItem = i == 0 ? entry
                                        : QueueItem(entry.source, entry.sourceID, destination,
                                                    entry.destinationWasOverridden);
            // Each clip gets its own preset, derived from the batch preset, the clip and its
            // index.
            const engine::Preset clipPreset = engine::clipPreset(clips[i], preset, static_cast<std::int64_t>(i));
            // Clearing the pending clips and trim on every clip item, the copied first one
            // included, keeps it from being split or trimmed again.
            clipItem.pendingClips.reset();
            clipItem.pendingTrim.reset();
            clipItem.clipLabel = clipLabel(i, clips[i].name);
            clipItem.sourceDurationSeconds = entry.sourceDurationSeconds;
            clipItem.attachJob(conversionJob(entry.source, engine::MediaTask::convert(clipPreset), destination),
                               JobKind{JobKind::Convert{clipPreset}}, trimRangeLabel(clips[i].trim));
            clipItems.push_back(std::move(clipItem));
        }
        const auto count = static_cast<std::int64_t>(clipItems.size());
        replacements.insert(entry.id, std::move(clipItems));
        return count;
    }

    // Join and remove modes both make one job over every clip range of the source; removing is
    // true only in remove mode and goes into both the task and the kind.
    void joinRanges(QueueItem& entry, const engine::Preset& preset, const OutputDestination::Resolution& destination)
    {
        std::vector<engine::Trim> ranges;
        for (const auto& clip : *entry.pendingClips)
            ranges.push_back(clip.trim);
        const bool removing = entry.pendingClipMode == ClipExportMode::remove;
        entry.pendingClips.reset();
        entry.pendingTrim.reset();
        // Resetting the mode along with the clips leaves no pending clip state on the item.
        entry.pendingClipMode = ClipExportMode::separate;
        entry.clipLabel = kJoinedVideoLabel;
        // The joined row has no trim label: its ranges live in the Join kind.
        entry.attachJob(conversionJob(entry.source, engine::MediaTask::join(preset, ranges, removing), destination),
                        JobKind{JobKind::Join{preset, ranges, removing}}, std::nullopt);
    }

    const QueueCollaborators& m_collaborators;
    const JobKind m_actionKind;
    const std::optional<engine::Trim> m_batchTrim;
    const engine::EncoderCapabilityPolicy m_policy;
    const engine::Tools m_tools;
    const OutputDestination::Resolution m_general;
};

} // namespace

// Fails, with a notice, only when clip lists are staged and the selected action does not resolve
// to a preset conversion; FastCut and batches without clip lists always pass.
bool QueueModel::checkClipListsHavePreset()
{
    if (m_selectedActionID && m_selectedActionID->is<ActionID::FastCut>())
        return true;
    if (!hasStagedClipLists())
        return true;
    const auto kind = m_selectedActionID ? jobKind(*m_selectedActionID) : std::nullopt;
    if (!kind || !kind->is<JobKind::Convert>()) {
        m_intake->setIntakeNotice(std::string(kClipListsNeedPresetNotice));
        return false;
    }
    return true;
}

void QueueModel::convertStaged()
{
    // Recovery items narrow the pass: when some are staged and the action is a Convert, only items
    // listed in m_conversionRecoveryIDs are taken.
    const auto actionKind = m_selectedActionID ? jobKind(*m_selectedActionID) : std::nullopt;
    const bool recoveryOnly = hasStagedRecoveryItems() && actionKind && actionKind->is<JobKind::Convert>();
    std::vector<std::size_t> staged;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const QueueItem& entry = m_items[i];
        if (entry.state.is<QueueItem::State::NeedsPreset>()
            && (!recoveryOnly || m_conversionRecoveryIDs.contains(entry.id)))
            staged.push_back(i);
    }
    // With nothing staged or no tools the pass ends silently, before any notice.
    if (staged.empty() || !m_tools)
        return;
    if (!actionKind) {
        m_intake->postIntakeNotice(IntakeOutcome{IntakeOutcome::NoResolvableAction{}});
        return;
    }
    if (const auto* transcribe = std::get_if<JobKind::Transcribe>(&actionKind->value)) {
        const std::string& model = transcribe->request.modelID;
        // Options this model does not accept stop the whole pass with a vocabulary notice, leaving
        // every item staged.
        if (base::asciiLower(model) == kModelWithOptions
            && !m_collaborators.transcriptionOptionsSupported(model, m_collaborators.transcriptionOptions(model))) {
            m_intake->appendIntakeNotice(kReviewVocabularyNotice);
            return;
        }
    }
    // FastCut opens a review instead of making jobs here.
    if (actionKind->is<JobKind::FastCut>()) {
        setFastCutReview(makeFastCutReviewRequest());
        return;
    }
    if (!checkClipListsHavePreset())
        return;

    // Policy checks use the batch-trimmed kind, which carries the same preset every item will get.
    const auto batch = batchTrim();
    const JobKind batchKind = batch ? replacingTrim(*actionKind, *batch) : *actionKind;
    // Policy and tools are read once, so every item in the pass uses the same encoder rules and
    // toolchain.
    const engine::EncoderCapabilityPolicy policy = m_collaborators.encoderCapabilityPolicy();
    engine::Tools tools = *m_tools;
    if (const auto* convert = std::get_if<JobKind::Convert>(&batchKind.value)) {
        if (!policy.allows(convert->preset)) {
            m_intake->noteHEVCUnavailable();
            return;
        }
        // A libx265 preset under an external software-HEVC policy needs the external toolchain;
        // without one the pass stops before any row changes.
        if (convert->preset.usesLibx265() && policy.softwareHEVC == engine::SoftwareHEVCSource::external) {
            auto external = m_collaborators.externalSoftwareHEVCTools(tools);
            if (!external) {
                m_intake->noteHEVCUnavailable();
                return;
            }
            tools = *external;
        }
    }

    // The descriptor names the action in the duplicate notice and in the log line.
    const ActionDescriptor actionDescriptor = descriptorOf(batchKind);
    // An inverted batch trim applies to no item.
    ConvertPass pass(m_collaborators, *actionKind, isBatchTrimInverted() ? std::nullopt : batch, policy, tools,
                     m_collaborators.destinationResolver(std::nullopt));
    // Keyed by the batch kind's action id, and grown inside the loop as items are taken.
    auto seen = m_intake->queuedFileIDsForAction(batchKind.actionID());
    std::int64_t assigned = 0;
    std::vector<std::size_t> dropped;
    for (std::size_t position : staged) {
        QueueItem& entry = mutableItemAt(position);
        // One job per file and action: a file already queued with it, or staged twice, goes.
        if (entry.sourceID && !seen.insert(*entry.sourceID).second) {
            // Positions are only recorded here, because staged holds indexes into m_items that an
            // erase would shift.
            dropped.push_back(position);
            continue;
        }
        assigned += pass.convert(entry);
    }

    // Erasing from the highest position down keeps lower positions valid: dropping 2 and 5 erases
    // 5 first, so 2 still names the same item.
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it)
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(*it));
    // Clip replacements are matched by id, so the positions shifted by the erase do not matter.
    setItems(expandItems(std::move(m_items), std::move(pass.replacements)));
    // Transcription inputs are prepared only once their items are in the model.
    for (const auto& [id, job] : pass.preparing)
        m_runs->prepareTranscriptionInput(id, job);

    const auto droppedCount = static_cast<std::int64_t>(dropped.size());
    // Any job made clears the intake notice first, so a duplicates notice posted after it is not
    // wiped.
    if (assigned > 0)
        m_intake->setIntakeNotice(std::nullopt);
    if (droppedCount > 0)
        m_intake->postIntakeNotice(
            IntakeOutcome{IntakeOutcome::StagedDuplicates{droppedCount, actionDescriptor.displayName}});
    log().stagedStart(actionLogLabel(actionDescriptor), assigned, droppedCount);
    // Starts whatever the pass queued.
    startNext();
}

} // namespace kestrova::app
