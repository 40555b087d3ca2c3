/*
 * Presents QueueModel's items as a flat list, keeping its own vector of item ids as rows. reindex
 * rebuilds two maps from scratch: m_rows from id to row, and m_itemIndex from id to position in
 * the queue's vector; during follow these can differ. follow turns each itemsChanged into grouped
 * row removals and insertions, resetting only when kept items changed order. itemChanged compares
 * cached shapes and revisions so that a change of progress alone emits only progressRole. Expanded
 * and copied marks are kept by id and pruned to items still present.
 */
#include "Kestrova/shell/queue_list_model.h"

#include "Kestrova/kit/clipboard.h"
#include "Kestrova/kit/qt_path_text.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/shell/queue_row_texts.h"

#include <cstddef>
#include <utility>
#include <variant>

namespace kestrova::app {

QueueListModel::QueueListModel(QueueModel& model, QObject* parent) : QAbstractListModel(parent), m_model(model)
{
    // Rows start as the queue's current items, each with a shape known at its current revision.
    for (const auto& item : m_model.items()) {
        m_ids.push_back(item.id);
        m_shapes.insert(item.id, knownShapeOf(item));
    }
    reindex();
    connect(&m_model, &QueueModel::itemsChanged, this, &QueueListModel::follow);
    connect(&m_model, &QueueModel::itemChanged, this, &QueueListModel::itemChanged);
    // Staged rows say what the selected action would do.
    connect(&m_model, &QueueModel::selectedActionIDChanged, this, &QueueListModel::actionMayHaveChanged);
}

void QueueListModel::actionMayHaveChanged()
{
    // Any row's subtitle may change with the selected action, so one range over all rows is
    // emitted; an empty list emits nothing.
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {subtitleRole, Qt::AccessibleTextRole});
}

std::optional<ActionID> QueueListModel::rowAction() const
{
    // An action that no longer resolves (its preset deleted) is as good as none.
    const auto& selected = m_model.selectedActionID();
    // A selected action for which jobKind gives nothing is treated as no action at all.
    if (!selected || !m_model.jobKind(*selected))
        return std::nullopt;
    return selected;
}

void QueueListModel::reindex()
{
    m_rows.clear();
    m_rows.reserve(static_cast<qsizetype>(m_ids.size()));
    for (std::size_t i = 0; i < m_ids.size(); ++i)
        m_rows.insert(m_ids[i], static_cast<int>(i));
    m_itemIndex.clear();
    const auto& items = m_model.items();
    m_itemIndex.reserve(static_cast<qsizetype>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i)
        m_itemIndex.insert(items[i].id, static_cast<int>(i));
}

void QueueListModel::follow()
{
    // Rows that went are removed and rows that came are inserted, each run at once, so the
    // view keeps its selection and scroll position; only a reordering resets the list.
    const auto& items = m_model.items();
    QSet<QUuid> now;
    now.reserve(static_cast<qsizetype>(items.size()));
    for (const auto& item : items)
        now.insert(item.id);
    // Rows refer to the queue's new vector from here on; gone rows are never read.
    m_itemIndex.clear();
    for (std::size_t i = 0; i < items.size(); ++i)
        m_itemIndex.insert(items[i].id, static_cast<int>(i));
    // Rows coming or going make the view measure every row again: the shapes follow suit.
    bool relaid = false;
    // Walks backward, grouping each run of gone ids into one removal. For m_ids [A,B,C,D] and
    // items {A,D}: D is kept, C is gone, first moves down to B and stops at A, so rows 1–2 go in
    // one call and row becomes 0.
    for (int row = static_cast<int>(m_ids.size()) - 1; row >= 0;) {
        if (now.contains(m_ids[static_cast<std::size_t>(row)])) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !now.contains(m_ids[static_cast<std::size_t>(first - 1)]))
            --first;
        relaid = true;
        beginRemoveRows({}, first, row);
        m_ids.erase(m_ids.begin() + first, m_ids.begin() + row + 1);
        // Reindexed before endRemoveRows, so anything reacting to the removal gets correct rows
        // from rowOf.
        reindex();
        endRemoveRows();
        row = first - 1;
    }
    // What stayed must keep its order; anything else is a reordering.
    std::size_t kept = 0;
    // Counts how many of the remaining ids appear in the queue in the same order. For m_ids [A,D],
    // items [D,A] give 1 of 2, so the list resets; items [A,X,D] give 2, so no reset.
    for (const auto& item : items) {
        if (kept < m_ids.size() && m_ids[kept] == item.id)
            ++kept;
    }
    if (kept != m_ids.size()) {
        beginResetModel();
        m_ids.clear();
        m_shapes.clear();
        for (const auto& item : items) {
            m_ids.push_back(item.id);
            m_shapes.insert(item.id, knownShapeOf(item));
        }
        reindex();
        endResetModel();
        return;
    }
    for (std::size_t at = 0; at < items.size();) {
        if (at < m_ids.size() && m_ids[at] == items[at].id) {
            ++at;
            continue;
        }
        std::size_t end = at;
        // Advances until the next kept id or, when none are left, to the end. For m_ids [A,D] and
        // items [A,X,Y,D], at 1 the end stops at 3, inserting rows 1–2.
        while (end < items.size() && (at >= m_ids.size() || items[end].id != m_ids[at]))
            ++end;
        relaid = true;
        beginInsertRows({}, static_cast<int>(at), static_cast<int>(end) - 1);
        std::vector<QUuid> added;
        for (std::size_t i = at; i < end; ++i)
            added.push_back(items[i].id);
        m_ids.insert(m_ids.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
        reindex();
        endInsertRows();
        at = end;
    }
    reindex();
    // Expansion and copied marks of items that have gone are dropped.
    m_expanded.intersect(now);
    m_copied.intersect(now);
    // After any insertion or removal every shape is taken again; otherwise the known shapes stay
    // as they are.
    if (relaid) {
        m_shapes.clear();
        for (const auto& item : items)
            m_shapes.insert(item.id, knownShapeOf(item));
    }
}

QueueListModel::RowShape QueueListModel::shapeOf(const QueueItem& item) const
{
    RowShape shape{queueRowContent(item), queueRowTitle(item), queueRowSubtitle(item, rowAction())};
    // Progress and percentage are cleared so that two shapes differing only in progress compare
    // equal, which lets itemChanged emit only progressRole.
    shape.content.progress.reset();
    shape.content.percentage.clear();
    return shape;
}

QueueListModel::KnownShape QueueListModel::knownShapeOf(const QueueItem& item) const
{
    return {shapeOf(item), m_model.itemRevision(item.id)};
}

void QueueListModel::itemChanged(const QUuid& id)
{
    const int row = rowOf(id);
    const QueueItem* item = itemAt(row);
    if (!item)
        return;
    auto known = m_shapes.find(id);
    const std::uint64_t revision = m_model.itemRevision(id);
    // Three cases: the same revision emits progress only; a new revision with an unchanged shape
    // records the revision and emits progress only; otherwise the new shape is stored and the
    // whole row is emitted for all roles.
    if (known != m_shapes.end() && known->revision == revision) {
        emit dataChanged(index(row), index(row), {progressRole});
        return;
    }
    KnownShape now{shapeOf(*item), revision};
    if (known != m_shapes.end() && known->shape == now.shape) {
        known->revision = revision;
        emit dataChanged(index(row), index(row), {progressRole});
        return;
    }
    m_shapes.insert(id, std::move(now));
    emit dataChanged(index(row), index(row));
}

int QueueListModel::rowOf(const QUuid& id) const
{
    return m_rows.value(id, -1);
}

std::uint64_t QueueListModel::revisionAt(int row) const
{
    // Out of range gives 0.
    return row >= 0 && row < rowCount() ? m_model.itemRevision(m_ids[static_cast<std::size_t>(row)]) : 0;
}

const QueueItem* QueueListModel::itemAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    // The item is found by id, not by row, because a row and the queue's vector position can
    // differ while follow runs; an id missing from the queue gives null.
    const int at = m_itemIndex.value(m_ids[static_cast<std::size_t>(row)], -1);
    const auto& items = m_model.items();
    return at >= 0 && static_cast<std::size_t>(at) < items.size() ? &items[static_cast<std::size_t>(at)] : nullptr;
}

void QueueListModel::toggleErrorDetail(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    const QUuid id = m_ids[static_cast<std::size_t>(row)];
    // QSet::remove reports whether the id was present; when it was not, it is inserted, so each
    // call flips the mark.
    if (!m_expanded.remove(id))
        m_expanded.insert(id);
    emit dataChanged(index(row), index(row), {errorExpandedRole});
}

void QueueListModel::copyErrorDetails(int row, Clipboard& clipboard)
{
    const QVariant text = data(index(row), failureTextRole);
    // Only failed items that were not cancelled have failure text; others, and rows out of range,
    // return here before m_ids is indexed.
    if (!text.isValid())
        return;
    // The same text the row shows, character for character.
    clipboard.setText(text.toString());
    m_copied.insert(m_ids[static_cast<std::size_t>(row)]);
    emit dataChanged(index(row), index(row), {errorCopiedRole});
}

int QueueListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_ids.size());
}

QVariant QueueListModel::data(const QModelIndex& index, int role) const
{
    // An invalid index or a row without an item gives an empty QVariant for every role.
    const QueueItem* shown = index.isValid() ? itemAt(index.row()) : nullptr;
    if (!shown)
        return {};
    const QueueItem& item = *shown;
    using S = QueueItem::State;
    switch (role) {
    case Qt::DisplayRole: return uiString(queueRowTitle(item));
    case Qt::ToolTipRole: return uiString(queueRowTitle(item));
    case idRole: return item.id;
    case subtitleRole: return uiString(queueRowSubtitle(item, rowAction()));
    case statusRole:
        return uiString(statusText(item.state, item.descriptor ? std::optional<ActionID>(item.descriptor->id)
                                                              : std::optional<ActionID>()));
    case progressRole:
        // Only a running item with a known progress has a value.
        if (const auto* running = std::get_if<S::Running>(&item.state.value); running && running->progress)
            return *running->progress;
        return {};
    // The state's case index within the variant.
    case stateRole: return static_cast<int>(item.state.value.index());
    case outputRole:
        if (const auto* done = std::get_if<S::Done>(&item.state.value))
            return pathText(done->output);
        return {};
    case detailRole:
        // A done item shows an arrow and its output's file name; a warning note is shown only for
        // items not done.
        if (const auto* done = std::get_if<S::Done>(&item.state.value))
            return QStringLiteral("\u2192 ") + pathText(done->output.filename());
        if (item.warningNote)
            return QString::fromStdString(*item.warningNote);
        return {};
    case failureTextRole:
        if (const auto* failed = std::get_if<S::Failed>(&item.state.value); failed && !failed->failure.wasCancelled)
            return QString::fromStdString(failureDetailText(failed->failure));
        return {};
    case errorExpandedRole: return m_expanded.contains(item.id);
    case errorCopiedRole: return m_copied.contains(item.id);
    case Qt::AccessibleTextRole:
        return uiString(queueRowAccessibleText(item, queueRowSubtitle(item, rowAction())));
    default: return {};
    }
}

QHash<int, QByteArray> QueueListModel::roleNames() const
{
    // Only three of the custom roles get names; the others stay unnamed.
    auto names = QAbstractListModel::roleNames();
    names.insert(subtitleRole, "subtitle");
    names.insert(statusRole, "status");
    names.insert(progressRole, "progress");
    return names;
}

} // namespace kestrova::app
