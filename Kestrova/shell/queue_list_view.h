// The queue list of the main window: its rows, painted by QueueRowDelegate over
// QueueListModel, and the keyboard's way through each row's buttons.
#pragma once

#include "Kestrova/shell/queue_row_delegate.h"

#include <QElapsedTimer>
#include <QListView>
#include <QRegion>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <vector>

namespace kestrova::app {

class Clipboard;
class LivePreferences;
class MediaInfoLoader;
class MediaInfoPopover;
class QueueListModel;
class QueueModel;
class QueueRowActions;

// The list view: "Queue is empty" in place of rows while there are none.
class QueueListView final : public QListView {
    Q_OBJECT
public:
    QueueListView(QueueModel& model, const LivePreferences& preferences, Clipboard* clipboard = nullptr,
                  QWidget* parent = nullptr, QueueRowActions* actions = nullptr);
    QueueListModel& listModel() { return *m_listModel; }
    QueueRowDelegate& rowDelegate() { return *m_delegate; }
    MediaInfoLoader& mediaInfo() { return *m_mediaInfo; }
    MediaInfoPopover& mediaInfoPopover() { return *m_popover; }

    // The row button the keyboard stands on in the current row (an index into the delegate's
    // targets), or -1 for the row itself. Tab steps through the current row's buttons before
    // it leaves the list; Return or Space presses the button; Delete removes the row.
    int focusedTarget() const { return m_focusTarget; }
    // The area of the viewport the paint under way covers; empty outside a paint. Parts of a
    // row that lie outside it are not drawn, as none of their pixels would be kept.
    const QRegion& paintArea() const { return m_paintArea; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void rowsInserted(const QModelIndex& parent, int first, int last) override;
    // A progress report only notes its row; the rows noted are repainted together, in sight
    // only, at most once a frame. Any other change lays the rows out again, since it may change
    // the row's height and so where every row below sits.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

private:
    QueueListModel* m_listModel = nullptr;
    QueueRowDelegate* m_delegate = nullptr;
    MediaInfoLoader* m_mediaInfo = nullptr;
    MediaInfoPopover* m_popover = nullptr;
    QueueRowActions* m_actions = nullptr;
    const LivePreferences& m_preferences;
    int m_focusTarget = -1;
    QRegion m_paintArea;
    // Rows whose progress moved since the last frame, and when a frame last repainted rows.
    QSet<QUuid> m_progressMoved;
    QTimer m_progressFrame;
    QElapsedTimer m_sinceProgressFrame;

    // Asks for the repaint of the noted rows' progress, those in sight.
    void repaintMovedProgress();
    std::vector<QueueRowDelegate::Target> currentTargets(QueueRowDelegate::RowLayout* layout = nullptr) const;
    void setFocusTarget(int target);
    // Tells screen readers that the button or row the keyboard stands on has the focus.
    void announceFocus();
};

} // namespace kestrova::app
