// QueueModel: construction, the items and the published fields, and the notices callers post.
#include "Kestrova/queue/queue_model.h"

#include "Kestrova/queue/batch_trim.h"
#include "Kestrova/queue/queue_intake.h"
#include "Kestrova/queue/queue_runs.h"

#include <cassert>
#include <string_view>

namespace kestrova::app {

QueueModel::QueueModel(QObject* parent)
    : QueueModel(engine::Tools::bundledInMainBundle(), QueueCollaborators::standard(), parent)
{
}

QueueModel::QueueModel(std::optional<engine::Tools> tools, QueueCollaborators collaborators, QObject* parent)
    : QObject(parent)
    , m_tools(std::move(tools))
    , m_collaborators(std::move(collaborators))
    , m_intake(std::make_unique<QueueIntake>(*this))
    , m_runs(std::make_unique<QueueRuns>(*this))
{
    // The scheduler runs once the GUI thread is back in its event loop, after the batch that
    // made items ready has been taken in whole.
    connect(this, &QueueModel::jobsReady, this, &QueueModel::startNext, Qt::QueuedConnection);
}

QueueModel::~QueueModel()
{
    // Stop every scan first so that none waits on a delivery this thread can no longer run;
    // the threads are joined as the members go.
    m_intake->requestStop();
    m_runs->stopJobThreads();
}

const std::optional<PendingIntake>& QueueModel::pendingIntake() const
{
    return m_intake->pendingIntake();
}

const std::optional<std::string>& QueueModel::intakeNotice() const
{
    return m_intake->intakeNotice();
}

void QueueModel::appendIntakeNotice(const std::string& line)
{
    m_intake->appendIntakeNotice(line);
}

void QueueModel::clearIntakeNotice(const std::string& line)
{
    m_intake->clearIntakeNotice(line);
}

bool QueueModel::addFiles(const std::vector<QUrl>& urls, IntakeSource source, std::optional<ActionID> action,
                          std::optional<std::filesystem::path> destinationOverride)
{
    return m_intake->addFiles(urls, source, std::move(action), std::move(destinationOverride));
}

void QueueModel::confirmPendingIntake(const QUuid& id)
{
    m_intake->confirmPendingIntake(id);
}

void QueueModel::dismissPendingIntake(const QUuid& id)
{
    m_intake->dismissPendingIntake(id);
}

void QueueModel::noteNoUsableTranscriptionModel()
{
    m_intake->noteNoUsableTranscriptionModel();
}

void QueueModel::noteMissingTranscriptionKey()
{
    m_intake->noteMissingTranscriptionKey();
}

void QueueModel::noteMissingUploadConsent(TranscriptionConsentKind kind)
{
    m_intake->noteMissingUploadConsent(kind);
}

void QueueModel::startNext()
{
    m_runs->startNext();
}

void QueueModel::finishJob(const QUuid& id, QueueItem::State state, std::optional<JobSizes> sizes)
{
    m_runs->finishJob(id, std::move(state), sizes);
}

QueueItem* QueueModel::mutableItem(const QUuid& id)
{
    for (auto& entry : m_items) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

bool QueueModel::hasActiveWork() const
{
    for (const auto& entry : m_items) {
        if (entry.state.is<QueueItem::State::Running>() || entry.state.is<QueueItem::State::Waiting>())
            return true;
    }
    return false;
}

bool QueueModel::hasUnsavedTranscripts() const
{
    for (const auto& entry : m_items) {
        if (entry.unsavedTranscript)
            return true;
    }
    return false;
}

void QueueModel::recordTrimEvent(TrimDiagnosticsOperation operation, TrimDiagnosticsOutcome outcome, const QUuid& id,
                                 std::int64_t count, std::optional<engine::JobFailure> error) const
{
    if (m_collaborators.trimDiagnostics)
        m_collaborators.trimDiagnostics->record({operation, outcome, id, count, std::move(error)});
}

void QueueModel::setItems(std::vector<QueueItem> items)
{
    m_items = std::move(items);
    emit itemsChanged();
}

void QueueModel::appendItems(std::vector<QueueItem> items)
{
    if (items.empty())
        return;
    m_items.insert(m_items.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    emit itemsChanged();
}

bool QueueModel::updateItem(const QUuid& id, const std::function<void(QueueItem&)>& change)
{
    for (auto& entry : m_items) {
        if (entry.id != id)
            continue;
        change(entry);
        assert(entry.id == id);
        emit itemChanged(id);
        return true;
    }
    return false;
}

const QueueItem* QueueModel::item(const QUuid& id) const
{
    for (const auto& entry : m_items) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

void QueueModel::addTranscriptionRunFinished()
{
    ++m_transcriptionRunsFinished;
    emit transcriptionRunsFinishedChanged();
}

void QueueModel::setSelectedActionID(std::optional<ActionID> action)
{
    if (m_selectedActionID == action)
        return;
    m_selectedActionID = std::move(action);
    emit selectedActionIDChanged();
}

void QueueModel::setTrimStart(std::string text)
{
    if (m_trimStart == text)
        return;
    m_trimStart = std::move(text);
    emit trimStartChanged();
}

void QueueModel::setTrimEnd(std::string text)
{
    if (m_trimEnd == text)
        return;
    m_trimEnd = std::move(text);
    emit trimEndChanged();
}

void QueueModel::setTrimEditorRequest(std::optional<TrimEditorRequest> request)
{
    if (m_trimEditorRequest == request)
        return;
    m_trimEditorRequest = std::move(request);
    emit trimEditorRequestChanged();
}

void QueueModel::setFastCutReview(std::optional<FastCutReviewRequest> request)
{
    if (m_fastCutReview == request)
        return;
    m_fastCutReview = std::move(request);
    emit fastCutReviewChanged();
}

void QueueModel::setConversionRecoveryIDs(QSet<QUuid> ids)
{
    if (m_conversionRecoveryIDs == ids)
        return;
    m_conversionRecoveryIDs = std::move(ids);
    emit conversionRecoveryIDsChanged();
}

bool QueueModel::isBatchTrimInverted() const
{
    return app::isBatchTrimInverted(m_trimStart, m_trimEnd);
}

std::optional<engine::Trim> QueueModel::batchTrim() const
{
    return app::batchTrim(m_trimStart, m_trimEnd);
}

std::optional<std::string> QueueModel::batchTrimLabel() const
{
    return app::batchTrimLabel(m_trimStart, m_trimEnd);
}

bool QueueModel::hasBatchTrimProblem() const
{
    return app::hasBatchTrimProblem(m_trimStart, m_trimEnd);
}

std::vector<QueueItem> QueueModel::expandItems(std::vector<QueueItem> items,
                                               QHash<QUuid, std::vector<QueueItem>> replacements)
{
    std::vector<QueueItem> result;
    result.reserve(items.size());
    for (auto& entry : items) {
        auto found = replacements.find(entry.id);
        if (found == replacements.end()) {
            result.push_back(std::move(entry));
            continue;
        }
        result.insert(result.end(), found.value().begin(), found.value().end());
    }
    return result;
}

void QueueModel::expandItems(QHash<QUuid, std::vector<QueueItem>> replacements)
{
    setItems(expandItems(std::move(m_items), std::move(replacements)));
}

} // namespace kestrova::app
