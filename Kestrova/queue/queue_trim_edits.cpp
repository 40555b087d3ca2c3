// QueueModel: the trim editor's results on staged items, the Fast cut review's request and
// approval, and keeping a file's trim for a re-encoding instead.
#include "Kestrova/queue/queue_model.h"

#include "Kestrova/queue/action_catalog.h"
#include "Kestrova/queue/batch_trim.h"
#include "Kestrova/queue/queue_intake.h"

#include <cmath>

namespace kestrova::app {

namespace {

// Linear search returning a pointer into request.entries, or nullptr if no entry matches. The
// pointer stays valid only while that request lives unchanged. With duplicate ids, the first match
// wins.
const FastCutReviewRequest::Entry* entryWithID(const FastCutReviewRequest& request, const QUuid& id)
{
    for (const auto& entry : request.entries) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

} // namespace

// Every check runs before any field is written, so a rejected edit leaves the item untouched. Only
// items still waiting for a preset accept edits. An unset trim bound is validated as an empty
// string. Any truthy result from validateTrimRange counts as a problem.
bool QueueModel::applyTrimEdit(const QUuid& id, std::optional<engine::Trim> trim, std::optional<double> durationSeconds,
                               std::optional<std::vector<engine::ClipSelection>> clips, ClipExportMode mode)
{
    QueueItem* entry = mutableItem(id);
    if (!entry || !entry->state.is<QueueItem::State::NeedsPreset>())
        return false;
    if (trim && validateTrimRange(trim->start.value_or(""), trim->end.value_or(""), durationSeconds))
        return false;
    if (clips) {
        // An empty clip list is refused, as is one longer than ClipSelection::maximumCount. The
        // size is cast to a signed 64-bit value for that comparison.
        if (clips->empty() || static_cast<std::int64_t>(clips->size()) > engine::ClipSelection::maximumCount)
            return false;
        for (const auto& clip : *clips) {
            if (validateTrimRange(clip.trim.start.value_or(""), clip.trim.end.value_or(""), durationSeconds))
                return false;
        }
    }
    // Keep and remove modes work from the clip list. They need one, and keptRanges must yield
    // ranges for this duration. Other modes accept no clips.
    if (mode == ClipExportMode::keep || mode == ClipExportMode::remove) {
        if (!clips)
            return false;
        std::vector<engine::Trim> ranges;
        for (const auto& clip : *clips)
            ranges.push_back(clip.trim);
        if (!engine::ClipSelection::keptRanges(ranges, durationSeconds, mode == ClipExportMode::remove))
            return false;
    }
    entry->pendingClipMode = mode;
    entry->pendingClips = std::move(clips);
    entry->pendingTrim = std::move(trim);
    // The known duration is replaced only by a finite positive value. Zero, NaN or no value keeps
    // the earlier one.
    if (durationSeconds && std::isfinite(*durationSeconds) && *durationSeconds > 0)
        entry->sourceDurationSeconds = durationSeconds;
    emit itemChanged(id);
    return true;
}

// Each call gets a new request id. Entries follow queue order and cover only items waiting for a
// preset. An item's trim is its own pending trim if set, else the batch trim, else an empty Trim.
FastCutReviewRequest QueueModel::makeFastCutReviewRequest() const
{
    FastCutReviewRequest request;
    request.id = newQueueID();
    const auto batch = batchTrim();
    for (const auto& item : m_items) {
        if (!item.state.is<QueueItem::State::NeedsPreset>())
            continue;
        FastCutReviewRequest::Entry entry;
        entry.id = item.id;
        entry.source = item.source;
        entry.trim = item.pendingTrim ? *item.pendingTrim : batch.value_or(engine::Trim{});
        entry.clips = item.pendingClips;
        if (item.pendingClips)
            entry.issue = kClipListIssue;
        else if (!item.pendingTrim && hasBatchTrimProblem())
            entry.issue = kBatchTrimIssue;
        request.entries.push_back(std::move(entry));
    }
    return request;
}

// Checking is all-or-nothing and comes before any item changes. The request is rebuilt now, and
// every planned item must still appear, have no issue, and match the approved trim and source. An
// edit made after the review rejects the whole approval.
bool QueueModel::approveFastCutReview(const std::map<QUuid, engine::FastCut::Plan>& plans,
                                      const FastCutReviewRequest& approved)
{
    auto reject = [&] {
        recordTrimEvent(TrimDiagnosticsOperation::approval, TrimDiagnosticsOutcome::rejected, approved.id, 0);
        return false;
    };
    if (!m_selectedActionID || !m_selectedActionID->is<ActionID::FastCut>() || !m_tools || m_isShuttingDown
        || plans.empty())
        return reject();
    const FastCutReviewRequest current = makeFastCutReviewRequest();
    for (const auto& [id, plan] : plans) {
        const auto* was = entryWithID(approved, id);
        const auto* now = entryWithID(current, id);
        if (!was || !now || now->issue || was->trim != now->trim || was->source != now->source)
            return reject();
    }

    const OutputDestination::Resolution general = m_collaborators.destinationResolver(std::nullopt);
    // Holds source ids already queued for Fast cut. A failed insert skips an item whose source is
    // queued already or was handled earlier in this loop.
    auto seen = m_intake->queuedFileIDsForAction(ActionID::fastCut());
    engine::EncoderCapabilityPolicy policy;
    policy.softwareHEVC = engine::SoftwareHEVCSource::unavailable; // a Fast cut encodes nothing
    std::int64_t count = 0;
    // Walks rows in queue order, so jobs attach in that order. Items missing a plan or a current
    // entry are left alone.
    for (std::size_t row = 0; row < m_items.size(); ++row) {
        const auto plan = plans.find(m_items[row].id);
        const auto* entry = entryWithID(current, m_items[row].id);
        if (plan == plans.end() || !entry)
            continue;
        QueueItem& item = mutableItemAt(row);
        if (item.sourceID && !seen.insert(*item.sourceID).second)
            continue;
        const OutputDestination::Resolution destination = item.destinationWasOverridden ? item.destination : general;
        item.destination = destination;
        // An unavailable destination marks the item Failed with the resolver's message and does
        // not add to the count.
        if (const auto* unavailable = std::get_if<OutputDestination::Unavailable>(&destination)) {
            item.state.value = QueueItem::State::Failed{{"destination", std::nullopt, unavailable->message, false}};
            emit itemChanged(item.id);
            continue;
        }
        const JobKind kind{JobKind::FastCut{entry->trim}};
        auto job = m_collaborators.conversionJobFactory->makeJob(
            {entry->source, engine::MediaTask::fastCut(entry->trim), *m_tools, OutputDestination::folderOf(destination), policy,
             plan->second, m_collaborators.workRootOverride});
        // The item keeps the trim it was cut with. When that came from the batch trim, it becomes
        // the item's own pending trim here.
        item.pendingTrim = entry->trim;
        item.attachJob(std::move(job), kind, trimRangeLabel(entry->trim));
        item.warningNote = plan->second.selectionSummary();
        emit itemChanged(item.id);
        ++count;
    }
    // The count covers only attached jobs. If every planned item failed on its destination or was
    // skipped, the approval is rejected, yet the Failed states set above remain.
    if (count == 0)
        return reject();
    startNext();
    recordTrimEvent(TrimDiagnosticsOperation::approval, TrimDiagnosticsOutcome::succeeded, approved.id, count);
    return true;
}

// Replaces an item waiting for a preset, or a failed one, with a fresh item that has a new id.
// With no trim given, the trim comes from the old job's kind, then from the old pending trim, then
// an empty Trim.
bool QueueModel::keepTrimForConversion(const QUuid& id, std::optional<engine::Trim> trim)
{
    auto found = std::find_if(m_items.begin(), m_items.end(), [&](const QueueItem& item) { return item.id == id; });
    if (found == m_items.end())
        return false;
    const QueueItem& old = *found;
    if (!old.state.is<QueueItem::State::NeedsPreset>() && !old.state.is<QueueItem::State::Failed>())
        return false;
    // The replacement carries no transcript: a held or exporting one would be lost unasked.
    if (old.unsavedTranscript || old.isExportingTranscript)
        return false;
    if (!trim) {
        // A Join kind yields an empty Trim. That trim is already set, so the pendingTrim fallback
        // below is not used for it.
        if (old.kind) {
            if (const auto* c = std::get_if<JobKind::Convert>(&old.kind->value))
                trim = c->preset.options().trim;
            else if (old.kind->is<JobKind::Join>())
                trim = engine::Trim{};
            else if (const auto* a = std::get_if<JobKind::ExtractAudio>(&old.kind->value))
                trim = a->options.trim;
            else if (const auto* f = std::get_if<JobKind::FastCut>(&old.kind->value))
                trim = f->trim;
        }
        if (!trim)
            trim = old.pendingTrim.value_or(engine::Trim{});
    }
    // Carries over the source, destination, clips, clip mode and label. No job, state or
    // transcript goes with it.
    QueueItem replacement(old.source, old.sourceID, old.destination, old.destinationWasOverridden);
    replacement.pendingClips = old.pendingClips;
    replacement.pendingClipMode = old.pendingClipMode;
    replacement.clipLabel = old.clipLabel;
    replacement.pendingTrim = trim;
    // The ids are read before the move-assignment below, because `old` refers to the same slot and
    // will then name the replacement.
    const QUuid oldID = old.id;
    const QUuid newID = replacement.id;
    // A single-file item counts as one clip in the diagnostics.
    const auto clipCount = old.pendingClips ? static_cast<std::int64_t>(old.pendingClips->size()) : 1;
    *found = std::move(replacement);
    // The id in this row changed, so a list-wide change is emitted rather than itemChanged.
    reindexItems();
    emit itemsChanged();

    // The recovery set follows the item to its new id.
    QSet<QUuid> recovery = m_conversionRecoveryIDs;
    recovery.remove(oldID);
    recovery.insert(newID);
    setConversionRecoveryIDs(std::move(recovery));
    recordTrimEvent(TrimDiagnosticsOperation::recovery, TrimDiagnosticsOutcome::succeeded, newID, clipCount);
    setSelectedActionID(std::nullopt);
    m_intake->setIntakeNotice(std::string(kTrimKeptNotice));
    return true;
}

} // namespace kestrova::app
