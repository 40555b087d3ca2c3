// QueueModel: construction, the items and the published fields, and the notices callers post.
#include "Kestrova/queue/queue_model.h"

#include "Kestrova/queue/batch_trim.h"
#include "Kestrova/queue/queue_intake.h"
#include "Kestrova/queue/queue_runs.h"

#include <cassert>
#include <string_view>

namespace kestrova::app {

namespace {

bool countsAsStaged(const QueueItem& item)
{
    return item.state.is<QueueItem::State::NeedsPreset>();
}

bool countsAsFinished(const QueueItem& item)
{
    return item.state.is<QueueItem::State::Done>() || item.state.is<QueueItem::State::Failed>();
}

} // namespace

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

// Looks up the first row of the id in m_rows. The assert holds only while every change to m_items
// has been followed by reindexItems or appendItems, so m_rows cannot point past the end or at
// another item.
std::optional<std::size_t> QueueModel::rowOf(const QUuid& id) const
{
    const auto found = m_rows.constFind(id);
    if (found == m_rows.constEnd())
        return std::nullopt;
    assert(*found < m_items.size() && m_items[*found].id == id);
    return *found;
}

// Every mutable access gets a new revision, even if the caller then changes nothing. The row is
// queued in m_touched only once until settleCounts clears its flag. The counts are not adjusted
// here: settleCounts re-reads the item later, so callers may change its state freely through the
// reference.
QueueItem& QueueModel::mutableItemAt(std::size_t row)
{
    RowFacts& facts = m_facts[row];
    facts.revision = ++m_lastRevision;
    if (!facts.touched) {
        facts.touched = true;
        m_touched.push_back(row);
    }
    return m_items[row];
}

// Null for an id that is not queued; otherwise the same bookkeeping as mutableItemAt.
QueueItem* QueueModel::mutableItem(const QUuid& id)
{
    const auto row = rowOf(id);
    return row ? &mutableItemAt(*row) : nullptr;
}

// Rebuilds the index, the facts and both counts from nothing, so every row gets a fresh revision.
// Any touched rows still pending are dropped, because the recount already reflects their current
// state.
void QueueModel::reindexItems()
{
    m_rows.clear();
    m_rows.reserve(static_cast<qsizetype>(m_items.size()));
    m_facts.assign(m_items.size(), RowFacts{});
    m_touched.clear();
    m_stagedCount = 0;
    m_finishedCount = 0;
    // From the end, so that an id held twice maps to its first row.
    for (std::size_t row = m_items.size(); row-- > 0;) {
        const QueueItem& entry = m_items[row];
        // QHash::insert replaces an existing value. Example: ids A, B, A in rows 0, 1, 2 go in as
        // row 2, then 1, then 0, leaving A mapped to row 0.
        m_rows.insert(entry.id, row);
        countNewRow(row);
    }
}

// Only adds to the counts and never subtracts, so it must see rows not yet counted: new appended
// rows, or rows after reindexItems zeroed the counts.
void QueueModel::countNewRow(std::size_t row)
{
    const QueueItem& entry = m_items[row];
    RowFacts& facts = m_facts[row];
    facts.revision = ++m_lastRevision;
    facts.staged = countsAsStaged(entry);
    facts.finished = countsAsFinished(entry);
    m_stagedCount += facts.staged ? 1 : 0;
    m_finishedCount += facts.finished ? 1 : 0;
}

// Const, but it writes the mutable facts and counts. For each touched row it swaps the row's old
// contribution for its current one. Example: a row once staged that is now Failed changes the
// staged count by -1 and the finished count by +1.
void QueueModel::settleCounts() const
{
    for (const std::size_t row : m_touched) {
        RowFacts& facts = m_facts[row];
        const QueueItem& entry = m_items[row];
        const bool staged = countsAsStaged(entry);
        const bool finished = countsAsFinished(entry);
        m_stagedCount += (staged ? 1 : 0) - (facts.staged ? 1 : 0);
        m_finishedCount += (finished ? 1 : 0) - (facts.finished ? 1 : 0);
        facts.staged = staged;
        facts.finished = finished;
        facts.touched = false;
    }
    m_touched.clear();
}

// A full scan of the items rather than the cached counts, which track only staged and finished
// rows.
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

// Does nothing when no trimDiagnostics collaborator was given.
void QueueModel::recordTrimEvent(TrimDiagnosticsOperation operation, TrimDiagnosticsOutcome outcome, const QUuid& id,
                                 std::int64_t count, std::optional<engine::JobFailure> error) const
{
    if (m_collaborators.trimDiagnostics)
        m_collaborators.trimDiagnostics->record({operation, outcome, id, count, std::move(error)});
}

// A wholesale replacement followed by one itemsChanged, whatever the number of items.
void QueueModel::setItems(std::vector<QueueItem> items)
{
    m_items = std::move(items);
    reindexItems();
    emit itemsChanged();
}

void QueueModel::appendItems(std::vector<QueueItem> items)
{
    // An empty batch emits nothing.
    if (items.empty())
        return;
    const std::size_t first = m_items.size();
    m_items.insert(m_items.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    // The rows before keep their places: only the new ones are indexed and counted.
    m_facts.resize(m_items.size());
    for (std::size_t row = first; row < m_items.size(); ++row) {
        const QueueItem& entry = m_items[row];
        // A duplicate id keeps its earlier row, the same first-row rule that reindexItems keeps.
        if (!m_rows.contains(entry.id))
            m_rows.insert(entry.id, row);
        countNewRow(row);
    }
    emit itemsChanged();
}

// Going through mutableItem gives the change a new revision and marks the row for settleCounts.
// The assert guards m_rows, which would go stale if the change altered the id.
bool QueueModel::updateItem(const QUuid& id, const std::function<void(QueueItem&)>& change)
{
    QueueItem* entry = mutableItem(id);
    if (!entry)
        return false;
    change(*entry);
    assert(entry->id == id);
    emit itemChanged(id);
    return true;
}

// Writes m_items directly rather than through mutableItem, so the row is never touched and
// settleCounts has no work for it.
bool QueueModel::setRunningProgress(const QUuid& id, std::optional<double> progress)
{
    const auto row = rowOf(id);
    if (!row)
        return false;
    auto* running = std::get_if<QueueItem::State::Running>(&m_items[*row].state.value);
    // Example: a report of 0.5 after 0.4 changes only the value and emits itemChanged with the
    // same revision; a first report of 0.4 after none also takes a new revision.
    if (!running || running->progress == progress)
        return false;
    // A value that comes or goes adds or removes the row's percentage: a change of shape.
    // Staged or finished it was not and does not become, so the counts stay.
    if (running->progress.has_value() != progress.has_value())
        m_facts[*row].revision = ++m_lastRevision;
    running->progress = progress;
    emit itemChanged(id);
    return true;
}

const QueueItem* QueueModel::item(const QUuid& id) const
{
    const auto row = rowOf(id);
    return row ? &m_items[*row] : nullptr;
}

// Real revisions start at 1, because m_lastRevision is pre-incremented from 0, so 0 can only mean
// the id is absent.
std::uint64_t QueueModel::itemRevision(const QUuid& id) const
{
    const auto row = rowOf(id);
    return row ? m_facts[*row].revision : 0;
}

void QueueModel::addTranscriptionRunFinished()
{
    ++m_transcriptionRunsFinished;
    emit transcriptionRunsFinishedChanged();
}

// This setter and those below it emit their signal only when the value actually differs.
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

// These four read the two trim texts through the shared batch trim rules and keep no result.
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

// Items are moved out of `items`, but a replacement's items are copied in, in their own order. Ids
// are not deduplicated. Example: A, B, C with {B: [B1, B2]} gives A, B1, B2, C, and {B: []} gives
// A, C.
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
    // m_items is moved from and then replaced by setItems, which reindexes the result.
    setItems(expandItems(std::move(m_items), std::move(replacements)));
}

} // namespace kestrova::app
