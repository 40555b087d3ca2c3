// The queue list of the main window: a list model over QueueModel's items and the delegate
// that paints one row. A change of one item repaints that row only; adding or removing
// items resets the model.
#pragma once

#include "Kestrova/queue/queue_item.h"

#include <QAbstractListModel>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QUuid>

#include <optional>
#include <string>

namespace kestrova::app {

class LivePreferences;
class QueueModel;

// A row's subtitle: the action's row subtitle with its trim or join note for an item with
// an action, nothing for other non-staged items, and for a staged item what the selected
// action would do with its clip list or own trim.
std::string queueRowSubtitle(const QueueItem& item, const std::optional<ActionID>& selectedAction);

// GUI thread only.
class QueueListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        idRole = Qt::UserRole + 1,
        subtitleRole,
        statusRole,
        progressRole, // double 0…1; invalid while not running or unknown
        stateRole,    // the state's case index
        outputRole,   // the published file's path, done items only
        detailRole,   // the output's name, a failure's text or a warning
    };

    explicit QueueListModel(QueueModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of an item, or -1.
    int rowOf(const QUuid& id) const;

private:
    void rebuild();
    void itemChanged(const QUuid& id);

    QueueModel& m_model;
    QHash<QUuid, int> m_rows;
};

// Paints a row: the state symbol, the title, the subtitle and the status with the progress.
class QueueRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    QueueRowDelegate(const LivePreferences& preferences, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // Fonts and tinted symbols are made once per scale and palette, not per paint.
    struct Look {
        double scale = 0;
        QRgb paletteKey = 0;
        QFont title;
        QFont small;
        QHash<int, QPixmap> symbols; // by state case, with the cancelled look as 5
    };
    const Look& look(const QPalette& palette) const;

    const LivePreferences& m_preferences;
    mutable Look m_look;
};

// The list view: "Queue is empty" in place of rows while there are none.
class QueueListView final : public QListView {
    Q_OBJECT
public:
    QueueListView(QueueModel& model, const LivePreferences& preferences, QWidget* parent = nullptr);
    QueueListModel& listModel() { return *m_listModel; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // A change of a row out of sight costs nothing: the base class would repaint the view.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

private:
    QueueListModel* m_listModel = nullptr;
    const LivePreferences& m_preferences;
};

} // namespace kestrova::app
