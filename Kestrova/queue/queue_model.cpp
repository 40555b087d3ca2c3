#include "Kestrova/queue/queue_model.h"

#include "Kestrova/queue/batch_trim.h"

#include <cassert>
#include <string_view>

namespace kestrova::app {

namespace {

std::vector<std::string_view> noticeLines(std::string_view notice)
{
    std::vector<std::string_view> lines;
    while (true) {
        const auto newline = notice.find('\n');
        lines.push_back(notice.substr(0, newline));
        if (newline == std::string_view::npos)
            return lines;
        notice.remove_prefix(newline + 1);
    }
}

} // namespace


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

void QueueModel::setPendingIntake(std::optional<PendingIntake> batch)
{
    if (m_pendingIntake == batch)
        return;
    m_pendingIntake = std::move(batch);
    emit pendingIntakeChanged();
}

void QueueModel::setIntakeNotice(std::optional<std::string> notice)
{
    if (m_intakeNotice == notice)
        return;
    m_intakeNotice = std::move(notice);
    emit intakeNoticeChanged();
}

void QueueModel::appendIntakeNotice(const std::string& line)
{
    if (!m_intakeNotice) {
        setIntakeNotice(line);
        return;
    }
    for (auto existing : noticeLines(*m_intakeNotice)) {
        if (existing == line)
            return;
    }
    setIntakeNotice(*m_intakeNotice + "\n" + line);
}

void QueueModel::clearIntakeNotice(const std::string& line)
{
    if (!m_intakeNotice)
        return;
    std::string kept;
    bool any = false;
    for (auto existing : noticeLines(*m_intakeNotice)) {
        if (existing == line)
            continue;
        if (any)
            kept += '\n';
        kept += existing;
        any = true;
    }
    setIntakeNotice(any ? std::optional<std::string>(std::move(kept)) : std::nullopt);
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
