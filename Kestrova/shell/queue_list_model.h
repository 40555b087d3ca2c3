// The queue list's model: a row per QueueModel item. A change of one item repaints that row
// only; adding or removing items inserts or removes just those rows.
#pragma once

#include "Kestrova/queue/job_kind.h"
#include "Kestrova/queue/queue_item.h"
#include "Kestrova/shell/queue_row_content.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

class Clipboard;
class QueueModel;

// GUI thread only.
class QueueListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        idRole = Qt::UserRole + 1,
        subtitleRole,
        statusRole,
        progressRole, // double 0…1; invalid while not running or unknown. A change of this
                      // role alone leaves the row's height and pieces as they were.
        stateRole,    // the state's case index
        outputRole,   // the published file's path, done items only
        detailRole,   // the output's name, a cancelled or warned item's note
        failureTextRole, // failureDetailText of a failed, not cancelled item; invalid otherwise
        errorExpandedRole,
        errorCopiedRole,
    };

    explicit QueueListModel(QueueModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The selected action may have come to name something else or nothing (a preset deleted or
    // changed): staged rows read it again.
    void actionMayHaveChanged();

    // The row of an item, or -1.
    int rowOf(const QUuid& id) const;
    // The revision of a row's item (see QueueModel::itemRevision); 0 out of range.
    std::uint64_t revisionAt(int row) const;
    // The item of a row; null out of range. Valid until the queue changes.
    const QueueItem* itemAt(int row) const;

    // The failed row's "Error details": shown or hidden, and copied to the clipboard (the
    // label then reads "Copied" for as long as the row exists).
    void toggleErrorDetail(int row);
    void copyErrorDetails(int row, Clipboard& clipboard);

private:
    void follow();
    void reindex();
    // The selected action as staged rows name it: none when it does not resolve.
    std::optional<ActionID> rowAction() const;
    void itemChanged(const QUuid& id);
    // What decides a row's height and pieces, less its progress: a report that leaves it
    // alone changes the progress only.
    struct RowShape {
        QueueRowContent content;
        std::string title;
        std::string subtitle;
        bool operator==(const RowShape&) const = default;
    };
    RowShape shapeOf(const QueueItem& item) const;
    // A row's shape and the item's revision it was taken at: a report that leaves the
    // revision alone moved the progress only and is told so without taking the shape again.
    struct KnownShape {
        RowShape shape;
        std::uint64_t revision = 0;
    };
    KnownShape knownShapeOf(const QueueItem& item) const;

    QueueModel& m_model;
    std::vector<QUuid> m_ids;        // the rows as the view knows them
    QHash<QUuid, int> m_rows;        // id → row
    QHash<QUuid, int> m_itemIndex;   // id → index in the queue's items
    QSet<QUuid> m_expanded;
    QSet<QUuid> m_copied;
    QHash<QUuid, KnownShape> m_shapes;
};

} // namespace kestrova::app
