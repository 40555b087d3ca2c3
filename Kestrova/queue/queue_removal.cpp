// QueueModel: saving, exporting and discarding held transcripts, removing one item,
// clearing the finished ones, and letting the unstarted work go when quitting.
#include "Kestrova/queue/queue_model.h"

#include "Kestrova/queue/queue_intake.h"
#include "Kestrova/queue/queue_runs.h"
#include "Kestrova/queue/queue_texts.h"
#include "Kestrova/queue/transcript_text_writer.h"

#include <QPointer>

namespace kestrova::app {

namespace {

// The grace passed to job and frame cancellation; a transcription's cancel takes none.
constexpr double kCancelGraceSeconds = 5.0;

bool isFinished(const QueueItem& item)
{
    return item.state.is<QueueItem::State::Done>() || item.state.is<QueueItem::State::Failed>();
}

} // namespace

// Refused while shutting down, for an absent item, while an export or save is already running, or
// when nothing is unsaved. The flag is set before the write starts, which blocks a second save and
// removal by clearFinished or discardTranscript.
void QueueModel::saveTranscript(const QUuid& id, const std::filesystem::path& folder)
{
    if (m_isShuttingDown)
        return;
    QueueItem* entry = mutableItem(id);
    if (!entry || entry->isExportingTranscript || !entry->unsavedTranscript)
        return;
    entry->isExportingTranscript = true;
    entry->transcriptSaveError.reset();
    const bool partial = entry->partialTranscript;
    const std::filesystem::path naming = partial ? partialNamingFile(entry->source) : entry->source;
    emit itemChanged(id);

    auto executor = m_collaborators.mainExecutor;
    QPointer<QueueModel> self(this);
    // The text and names are captured by value: the job runs on another thread, where `entry` may
    // no longer point at the item.
    m_runs->launchJob([text = *entry->unsavedTranscript, format = entry->recoveredTranscriptFormat, folder, naming,
                       partial, executor, self, id] {
        auto written = writeTranscriptText(text, format, folder, naming);
        // The result goes back through the main executor, since updateItem belongs to the GUI
        // thread. It is dropped if the model is gone, and updateItem ignores it if the item was
        // removed meanwhile.
        executor->post([self, id, written, partial] {
            if (!self)
                return;
            self->updateItem(id, [&](QueueItem& item) {
                item.isExportingTranscript = false;
                if (!written) {
                    item.transcriptSaveError = transcriptWriteFailureText(kSaveFailedText, written.error());
                    return;
                }
                item.unsavedTranscript.reset();
                item.recoveredTranscriptURL = *written;
                if (!partial)
                    item.state.value = QueueItem::State::Done{*written};
            });
        });
    });
}

void QueueModel::exportTranscript(const QUuid& id, TranscriptFormat format, const std::filesystem::path& folder)
{
    if (m_isShuttingDown)
        return;
    QueueItem* entry = mutableItem(id);
    // Only a Done item holding exported transcript data can be exported again.
    if (!entry || !entry->state.is<QueueItem::State::Done>() || entry->isExportingTranscript
        || !entry->transcriptExport)
        return;
    entry->isExportingTranscript = true;
    entry->transcriptSaveError.reset();
    emit itemChanged(id);

    auto executor = m_collaborators.mainExecutor;
    QPointer<QueueModel> self(this);
    m_runs->launchJob([exported = entry->transcriptExport, render = m_collaborators.renderTranscript, format, folder,
                       source = entry->source, executor, self, id] {
        // Starts out as a failure, so a missing renderer or an empty render both end in the export
        // failure text.
        std::expected<std::filesystem::path, TranscriptTextWriteFailure> written =
            std::unexpected(TranscriptTextWriteFailure{});
        if (render) {
            if (auto text = render(*exported, format))
                written = writeTranscriptText(*text, format, folder, source);
        }
        executor->post([self, id, written] {
            if (!self)
                return;
            self->updateItem(id, [&](QueueItem& item) {
                item.isExportingTranscript = false;
                if (written)
                    item.alternateTranscriptURL = *written;
                else
                    item.transcriptSaveError = transcriptWriteFailureText(kExportFailedText, written.error());
            });
        });
    });
}

void QueueModel::discardTranscript(const QUuid& id, bool confirmed)
{
    // Reads through item(), so a refused discard leaves the revision unchanged.
    const QueueItem* entry = item(id);
    if (!entry || entry->isExportingTranscript)
        return;
    if (entry->unsavedTranscript && !confirmed)
        return;
    if (!isFinished(*entry))
        return;
    // Removes every row carrying the id, not just the first.
    std::erase_if(m_items, [&](const QueueItem& candidate) { return candidate.id == id; });
    reindexItems();
    emit itemsChanged();
}

void QueueModel::removeItem(const QUuid& id)
{
    QueueItem* entry = mutableItem(id);
    if (!entry)
        return;
    // A running item has each of its attached job, transcription and frame export cancelled.
    if (entry->state.is<QueueItem::State::Running>()) {
        // The row stays until the job reports itself cancelled.
        if (entry->job)
            entry->job->cancel(kCancelGraceSeconds);
        if (entry->transcription)
            entry->transcription->cancel();
        if (entry->frames)
            entry->frames->cancel(kCancelGraceSeconds);
        return;
    }
    // Finished items are left here; discardTranscript and clearFinished remove those.
    if (!entry->state.is<QueueItem::State::Waiting>() && !entry->state.is<QueueItem::State::NeedsPreset>())
        return;
    if (entry->transcription)
        entry->transcription->cancel();
    std::erase_if(m_items, [&](const QueueItem& candidate) { return candidate.id == id; });
    reindexItems();
    emit itemsChanged();
    // Removing a waiting item may leave the scheduler a job it can start.
    startNext();
}

void QueueModel::clearFinished()
{
    const auto before = m_items.size();
    // Finished items holding an unsaved transcript or a save in progress survive the sweep.
    std::erase_if(m_items, [](const QueueItem& item) {
        return isFinished(item) && !item.unsavedTranscript && !item.isExportingTranscript;
    });
    // Nothing removed means no reindex and no signal.
    if (m_items.size() == before)
        return;
    reindexItems();
    emit itemsChanged();
}

void QueueModel::shutdown()
{
    // Set first, so any save or export asked for from now on is refused.
    m_isShuttingDown = true;
    m_intake->shutdown();
    cancelRunningWork();
}

void QueueModel::cancelRunningWork()
{
    // Rebuilds the list: staged and waiting items are dropped, with their transcriptions
    // cancelled; running ones are kept and told to stop; finished ones are kept as they are.
    std::vector<QueueItem> kept;
    bool removed = false;
    for (auto& item : m_items) {
        const bool unstarted
            = item.state.is<QueueItem::State::NeedsPreset>() || item.state.is<QueueItem::State::Waiting>();
        if (unstarted) {
            if (item.transcription)
                item.transcription->cancel();
            removed = true;
            continue;
        }
        if (item.state.is<QueueItem::State::Running>()) {
            if (item.job)
                item.job->cancel(kCancelGraceSeconds);
            if (item.frames)
                item.frames->cancel(kCancelGraceSeconds);
            if (item.transcription)
                item.transcription->cancel();
        }
        kept.push_back(std::move(item));
    }
    // itemsChanged is emitted only when items left. Otherwise the rebuilt list, in the same order,
    // is still reindexed silently, which gives every row a new revision.
    if (removed) {
        setItems(std::move(kept));
    } else {
        m_items = std::move(kept);
        reindexItems();
    }
}

} // namespace kestrova::app
