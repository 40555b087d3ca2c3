// QueueModel: the batch trim texts with their undo step, and the questions the window and
// the Convert road ask about staged items.
#include "Kestrova/queue/queue_model.h"

#include "Kestrova/queue/queue_texts.h"

#include <QPointer>
#include <QUndoCommand>
#include <QUndoStack>

namespace kestrova::app {

namespace {

// An item waiting for a preset counts as staged.
bool isStaged(const QueueItem& item)
{
    return item.state.is<QueueItem::State::NeedsPreset>();
}

// One undo step restoring both texts; redo puts the new ones back.
class TrimAdjustment final : public QUndoCommand {
public:
    // The undo text comes from kTrimAdjustmentUndoText; `before` and `after` are the start and end
    // texts.
    TrimAdjustment(QueueModel* model, std::pair<std::string, std::string> before,
                   std::pair<std::string, std::string> after)
        : QUndoCommand(QString::fromUtf8(kTrimAdjustmentUndoText))
        , m_model(model)
        , m_before(std::move(before))
        , m_after(std::move(after))
    {
    }
    void undo() override { apply(m_before); }
    void redo() override { apply(m_after); }

private:
    // A null stack makes setBatchTrim assign directly, so undo and redo never push another
    // command. If the model is gone, nothing happens.
    void apply(const std::pair<std::string, std::string>& texts)
    {
        if (!m_model)
            return;
        m_model->setBatchTrim(texts.first, texts.second, nullptr);
    }

    QPointer<QueueModel> m_model;
    std::pair<std::string, std::string> m_before;
    std::pair<std::string, std::string> m_after;
};

} // namespace

// Unchanged texts return before anything is pushed, so no empty undo step is added. Example:
// setting "0:10"/"0:20" when those are already the texts does nothing.
void QueueModel::setBatchTrim(std::string start, std::string end, QUndoStack* undoStack)
{
    if (start == m_trimStart && end == m_trimEnd)
        return;
    if (undoStack) {
        // push() runs redo(), which assigns through this same call without a stack.
        undoStack->push(new TrimAdjustment(this, {m_trimStart, m_trimEnd}, {std::move(start), std::move(end)}));
        return;
    }
    setTrimStart(std::move(start));
    setTrimEnd(std::move(end));
}

// The cached counts are settled before being read.
std::int64_t QueueModel::stagedCount() const
{
    settleCounts();
    return m_stagedCount;
}

bool QueueModel::hasStagedClipLists() const
{
    return std::any_of(m_items.begin(), m_items.end(),
                       [](const QueueItem& item) { return isStaged(item) && item.pendingClips.has_value(); });
}

// Items in separate mode with clips count one output per clip; every other staged item counts one.
// Example: one separate item with 3 clips plus one plain staged item gives 4.
std::int64_t QueueModel::stagedOutputCount() const
{
    std::int64_t total = 0;
    for (const auto& item : m_items) {
        if (!isStaged(item))
            continue;
        if (item.pendingClipMode == ClipExportMode::separate && item.pendingClips)
            total += static_cast<std::int64_t>(item.pendingClips->size());
        else
            total += 1;
    }
    return total;
}

bool QueueModel::hasStagedRecoveryItems() const
{
    return stagedRecoveryItemCount() > 0;
}

// An id in the recovery set counts only while its item is still staged.
std::int64_t QueueModel::stagedRecoveryItemCount() const
{
    return std::count_if(m_items.begin(), m_items.end(), [this](const QueueItem& item) {
        return isStaged(item) && m_conversionRecoveryIDs.contains(item.id);
    });
}

bool QueueModel::hasFinishedItems() const
{
    settleCounts();
    return m_finishedCount > 0;
}

// The fallback text is used when no action is selected or the selected action is not a Convert.
// Otherwise the help names the preset, its scale and its crf.
std::string QueueModel::trimAndConvertHelp() const
{
    if (!m_selectedActionID)
        return kTrimHelpWithoutPreset;
    auto kind = jobKind(*m_selectedActionID);
    const auto* convert = kind ? std::get_if<JobKind::Convert>(&kind->value) : nullptr;
    if (!convert)
        return kTrimHelpWithoutPreset;
    const engine::ConversionOptions& options = convert->preset.options();
    return trimAndConvertHelpText(convert->preset.displayName(), options.scale, options.crf);
}

} // namespace kestrova::app
