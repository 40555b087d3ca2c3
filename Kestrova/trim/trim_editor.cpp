/*
 * Holds the trim sheet's editable state: clip rows, the selected row, export mode and whether the
 * batch trim is inherited. Every edit ends in changed(), which emits stateChanged. Undoable edits
 * go through undoableChange. It compares snapshots before and after the edit and pushes a
 * SnapshotSwap only when they differ and installUndoTarget has run. tearDown clears that stack and
 * hands the undo group back the stack that was active before. Selecting a clip or restoring a
 * snapshot pauses the player and seeks it to the clip's start when that time can be sought.
 */
#include "Kestrova/trim/trim_editor.h"

#include "Kestrova/kit/ui_string.h"
#include "Kestrova/trim/announcer.h"
#include "Kestrova/trim/trim_player.h"
#include "Kestrova/trim/trim_texts.h"
#include "Kestrova/queue/trim_time_text.h"

#include <QThread>
#include <QUndoCommand>
#include <QUndoGroup>

#include <cmath>

namespace kestrova::app {

namespace {

// Rows come from the request's clips, or else one fresh row from its trim.
std::vector<ClipDraft> startingRows(const TrimEditorRequest& request)
{
    std::vector<ClipDraft> rows;
    if (request.initialClips) {
        for (const auto& clip : *request.initialClips)
            rows.push_back({clip.id, clip.trim.start.value_or(""), clip.trim.end.value_or(""), clip.name});
    }
    // A request never brings an empty list, but the rows must never be empty.
    if (rows.empty()) {
        // With neither clips nor a trim, the single row has empty start, end and name.
        const engine::Trim trim = request.initialTrim.value_or(engine::Trim{});
        rows.push_back({newClipID(), trim.start.value_or(""), trim.end.value_or(""), ""});
    }
    return rows;
}

} // namespace

// One undo step: the snapshot the state had on the other side of the step. Undo and redo both
// swap it with the state as it is when they run, so later direct edits are not lost twice.
class TrimEditor::SnapshotSwap final : public QUndoCommand {
public:
    SnapshotSwap(TrimEditor& editor, TrimEditorSnapshot before, std::string_view actionName)
        : QUndoCommand(uiString(actionName)), m_editor(editor), m_held(std::move(before))
    {
    }

    void undo() override { swap(); }
    void redo() override
    {
        // The push runs redo once; the change itself has already happened.
        if (m_pushed) {
            m_pushed = false;
            return;
        }
        swap();
    }

private:
    void swap()
    {
        Q_ASSERT(QThread::currentThread() == m_editor.thread());
        // After the swap, m_held keeps the state from before the undo or redo, ready for the
        // opposite step.
        TrimEditorSnapshot current = m_editor.snapshot();
        m_editor.writeSnapshot(m_held);
        m_held = std::move(current);
    }

    TrimEditor& m_editor;
    TrimEditorSnapshot m_held;
    // True until the redo that QUndoStack::push runs, which must be skipped.
    bool m_pushed = true;
};

TrimEditor::TrimEditor(TrimEditorRequest request, std::optional<engine::Tools> tools, ApplyHandler onApply,
                       Services services, QObject* parent)
    : QObject(parent), m_request(std::move(request)), m_tools(std::move(tools)), m_onApply(std::move(onApply)),
      m_services(services), m_clips(startingRows(m_request)), m_exportMode(m_request.initialMode),
      m_inheritBatch(!m_request.initialClips && !m_request.initialTrim), m_observedSnapshot(snapshot())
{
}

TrimEditor::~TrimEditor()
{
    // The group may outlive the editor; it must not keep a stack about to go.
    if (m_services.undoGroup)
        m_services.undoGroup->removeStack(&m_undoStack);
}

void TrimEditor::changed()
{
    // Any edit, undo and redo included, means the user is already editing in detail.
    if (m_automaticVisualTrimPending && snapshot() != m_observedSnapshot)
        m_automaticVisualTrimPending = false;
    emit stateChanged();
}

void TrimEditor::setFileMessage(std::optional<std::string> message)
{
    m_fileMessage = std::move(message);
    changed();
}

void TrimEditor::record(TrimDiagnosticsOperation operation, TrimDiagnosticsOutcome outcome,
                        TrimDiagnosticsScope scope, std::int64_t count,
                        std::optional<presets::TrimDiagnostics::Error> error)
{
    m_services.diagnostics.record({operation, outcome, m_request.id, scope, count, std::move(error)});
}

void TrimEditor::setDuration(std::optional<double> seconds)
{
    m_duration = seconds;
    changed();
}

void TrimEditor::setChapters(std::vector<engine::MediaChapter> chapters)
{
    m_chapters = std::move(chapters);
    changed();
}

void TrimEditor::setTrimmingVisually(bool on)
{
    m_trimmingVisually = on;
    changed();
}

void TrimEditor::setKeyframeSearching(bool on)
{
    m_keyframeSearching = on;
    changed();
}

void TrimEditor::setInheritBatch(bool on)
{
    m_inheritBatch = on;
    changed();
}

void TrimEditor::setExportMode(ClipExportMode mode)
{
    m_exportMode = mode;
    changed();
}

std::string TrimEditor::selectedStartText() const
{
    // Indexes without a check; m_selected must point at an existing row.
    return m_clips[static_cast<std::size_t>(m_selected)].start;
}

std::string TrimEditor::selectedEndText() const
{
    return m_clips[static_cast<std::size_t>(m_selected)].end;
}

void TrimEditor::setSelectedStartText(const std::string& text)
{
    m_clips[static_cast<std::size_t>(m_selected)].start = text;
    changed();
}

void TrimEditor::setSelectedEndText(const std::string& text)
{
    m_clips[static_cast<std::size_t>(m_selected)].end = text;
    changed();
}

std::string TrimEditor::batchStartText() const
{
    // A non-empty request text takes precedence over the request's trim.
    if (!m_request.batchStartText.empty())
        return m_request.batchStartText;
    return m_request.batchTrim ? m_request.batchTrim->start.value_or("") : std::string();
}

std::string TrimEditor::batchEndText() const
{
    if (!m_request.batchEndText.empty())
        return m_request.batchEndText;
    return m_request.batchTrim ? m_request.batchTrim->end.value_or("") : std::string();
}

std::pair<std::string, std::string> TrimEditor::effectiveTrimTexts() const
{
    if (m_inheritBatch)
        return {batchStartText(), batchEndText()};
    return {selectedStartText(), selectedEndText()};
}

std::string TrimEditor::batchTrimLabel() const
{
    const std::string start = batchStartText();
    const std::string end = batchEndText();
    // A returned message means the batch range is invalid.
    if (validateTrimRange(start, end, m_duration))
        return std::string(kInvalidBatchRange);
    // A range without a label covers the whole file.
    return trimRangeLabel(trimFromTexts(start, end)).value_or(std::string(kWholeFile));
}

std::string TrimEditor::clipFieldText(const std::string& rowID, ClipField field) const
{
    // Unknown row ids read as empty text.
    for (const auto& row : m_clips) {
        if (row.id != rowID)
            continue;
        switch (field) {
        case ClipField::start: return row.start;
        case ClipField::end: return row.end;
        case ClipField::name: return row.name;
        }
    }
    return {};
}

void TrimEditor::setClipFieldText(const std::string& rowID, ClipField field, const std::string& text)
{
    for (auto& row : m_clips) {
        if (row.id != rowID)
            continue;
        switch (field) {
        case ClipField::start: row.start = text; break;
        case ClipField::end: row.end = text; break;
        case ClipField::name: row.name = text; break;
        }
        // Only the first row with a matching id changes; an unknown id changes nothing and emits
        // nothing.
        changed();
        return;
    }
}

std::string TrimEditor::trimFieldText(const std::string& rowID, TrimSide side) const
{
    if (m_inheritBatch)
        return side == TrimSide::start ? batchStartText() : batchEndText();
    return clipFieldText(rowID, side == TrimSide::start ? ClipField::start : ClipField::end);
}

void TrimEditor::setTrimFieldText(const std::string& rowID, TrimSide side, const std::string& text)
{
    // While the batch trim is inherited, the trim fields only show batch texts, and edits to them
    // are dropped.
    if (m_inheritBatch)
        return;
    setClipFieldText(rowID, side == TrimSide::start ? ClipField::start : ClipField::end, text);
}

TrimEditorSnapshot TrimEditor::snapshot() const
{
    // Duration, chapters, messages and player state are not part of a snapshot, so undo never
    // restores them.
    return {m_clips, m_selected, m_exportMode, m_inheritBatch};
}

void TrimEditor::undoableChange(std::string_view actionName, const std::function<void()>& change)
{
    TrimEditorSnapshot before = snapshot();
    change();
    // The change runs even before undo is installed; only the undo step is skipped, as it is for
    // an edit that leaves the snapshot equal.
    if (snapshot() == before || !m_undoInstalled)
        return;
    m_undoStack.push(new SnapshotSwap(*this, std::move(before), actionName));
}

void TrimEditor::writeSnapshot(const TrimEditorSnapshot& snapshot)
{
    m_clips = snapshot.clips;
    m_selected = snapshot.selected;
    m_exportMode = snapshot.exportMode;
    m_inheritBatch = snapshot.inheritBatch;
    if (m_player)
        m_player->pause();
    // The restored row is shown in the player from its start, using the batch start while
    // inheriting.
    if (m_selected >= 0 && static_cast<std::size_t>(m_selected) < m_clips.size() && m_duration) {
        const std::string start = m_inheritBatch ? batchStartText() : selectedStartText();
        if (const auto seconds = seekableTrimTime(start, *m_duration); seconds && m_player)
            m_player->seekExactly(*seconds);
    }
    changed();
}

void TrimEditor::installUndoTarget()
{
    m_undoInstalled = true;
    if (m_services.undoGroup) {
        // Remembers the window's stack unless this editor's stack is already active, so tearDown
        // can hand control back to it.
        if (m_services.undoGroup->activeStack() != &m_undoStack)
            m_windowStack = m_services.undoGroup->activeStack();
        m_services.undoGroup->addStack(&m_undoStack);
        m_services.undoGroup->setActiveStack(&m_undoStack);
    }
}

void TrimEditor::tearDown()
{
    record(TrimDiagnosticsOperation::editor, TrimDiagnosticsOutcome::closed, TrimDiagnosticsScope::none, 0);
    m_undoInstalled = false;
    m_undoStack.clear();
    if (m_services.undoGroup) {
        m_services.undoGroup->removeStack(&m_undoStack);
        // Otherwise Edit ▸ Undo would stay dead after the sheet closes.
        if (m_windowStack && m_services.undoGroup->stacks().contains(m_windowStack.data()))
            m_services.undoGroup->setActiveStack(m_windowStack.data());
    }
}

void TrimEditor::setTrimSide(TrimSide side, const std::string& text)
{
    // Typing a trim side ends batch inheritance for the sheet.
    m_inheritBatch = false;
    auto& row = m_clips[static_cast<std::size_t>(m_selected)];
    (side == TrimSide::start ? row.start : row.end) = text;
    changed();
}

void TrimEditor::setTrimTexts(const std::string& start, const std::string& end)
{
    m_inheritBatch = false;
    auto& row = m_clips[static_cast<std::size_t>(m_selected)];
    row.start = start;
    row.end = end;
    changed();
}

void TrimEditor::setFromPlayhead(TrimSide side)
{
    if (!m_duration) {
        setFileMessage(std::string(kVideoLengthUnavailable));
        return;
    }
    // Without a player the time is 0, but the check further down rejects that case anyway.
    const double time = m_player ? m_player->positionSeconds() : 0.0;
    // Starting from the effective texts means that while inheriting, the untouched side is copied
    // from the batch into the row as setTrimTexts ends inheritance.
    auto [start, end] = effectiveTrimTexts();
    if (!std::isfinite(*m_duration) || !(*m_duration > 0)) {
        setFileMessage(std::string(kVideoLengthUnavailable));
        return;
    }
    if (!m_player || !std::isfinite(time) || time < 0 || time > *m_duration) {
        setFileMessage(std::string(kMovePlayheadWithinVideo));
        return;
    }
    (side == TrimSide::start ? start : end) = trimTimeText(time);
    // Nothing is written when the new pair is invalid; the reason is shown as the file message
    // instead.
    if (auto message = validateTrimRange(start, end, m_duration)) {
        setFileMessage(std::move(message));
        return;
    }
    undoableChange(side == TrimSide::start ? kSetTrimStartStep : kSetTrimEndStep,
                   [&] { setTrimTexts(start, end); });
    // A successful set clears any earlier message.
    setFileMessage(std::nullopt);
}

void TrimEditor::selectClip(int index)
{
    // Reselecting the current row does nothing: no seek and no announcement.
    if (index < 0 || static_cast<std::size_t>(index) >= m_clips.size() || index == m_selected)
        return;
    m_selected = index;
    if (m_player)
        m_player->pause();
    const ClipDraft& row = m_clips[static_cast<std::size_t>(index)];
    if (m_duration) {
        if (const auto seconds = seekableTrimTime(row.start, *m_duration); seconds && m_player)
            m_player->seekExactly(*seconds);
    }
    // Announces the row 1-based, so index 2 is read as clip 3, followed by its name or the
    // untitled text.
    m_services.announcer.announce(std::string(kClipAnnouncementPrefix) + std::to_string(index + 1) + ", "
                                  + (row.name.empty() ? std::string(kUntitledClip) : row.name));
    changed();
}

void TrimEditor::replaceClips(const std::vector<engine::ClipSelection>& clips)
{
    // Every list that replaces the rows holds at least one clip.
    Q_ASSERT(!clips.empty());
    // In builds without assertions, an empty list leaves the rows untouched.
    if (clips.empty())
        return;
    std::vector<ClipDraft> rows;
    rows.reserve(clips.size());
    for (const auto& clip : clips)
        rows.push_back({clip.id, clip.trim.start.value_or(""), clip.trim.end.value_or(""), clip.name});
    m_clips = std::move(rows);
    // A replacement always selects the first row, stops inheriting the batch trim and sets
    // separate export; none of this is recorded for undo here.
    m_selected = 0;
    m_inheritBatch = false;
    m_exportMode = ClipExportMode::separate;
    changed();
}

} // namespace kestrova::app
