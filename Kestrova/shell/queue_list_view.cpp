#include "Kestrova/shell/queue_list_view.h"

#include "Kestrova/kit/default_button_policy.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/shell/media_info_popover.h"
#include "Kestrova/shell/queue_list_accessible.h"
#include "Kestrova/shell/queue_list_model.h"
#include "Kestrova/shell/queue_row_actions.h"
#include "Kestrova/shell/queue_row_texts.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace kestrova::app {

namespace {

// How long a progress report may wait for its row's paint: half a 60 Hz frame, so the wait and
// the paint together stay within one.
constexpr qint64 kProgressFrameMs = 8;

} // namespace

QueueListView::QueueListView(QueueModel& model, const LivePreferences& preferences, Clipboard* clipboard,
                             QWidget* parent, QueueRowActions* actions)
    : QListView(parent), m_actions(actions), m_preferences(preferences)
{
    makeQueueListAccessible(this);
    setObjectName(QStringLiteral("queueList"));
    setAccessibleName(uiString(kQueueListName));
    m_listModel = new QueueListModel(model, this);
    setModel(m_listModel);
    m_delegate = new QueueRowDelegate(preferences, clipboard, this, actions);
    setItemDelegate(m_delegate);
    // Rows grow and shrink with their sections.
    setUniformItemSizes(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are as wide as the list: a vertical scroll bar narrows them, it never makes room
    // for a horizontal one.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    setFrameShape(QFrame::StyledPanel);
    setMouseTracking(true);
    // Rows measure themselves in the scaled fonts: a live scale change lays them out again.
    connect(&preferences, &LivePreferences::valueChanged, this, [this](const QString& key) {
        if (isUIScaleKey(key)) {
            scheduleDelayedItemsLayout();
            viewport()->update();
        }
    });
    m_mediaInfo = new MediaInfoLoader(model, this);
    m_popover = new MediaInfoPopover(*m_mediaInfo, preferences, this);
    connect(m_delegate, &QueueRowDelegate::mediaInfoRequested, this,
            [this](const QUuid& id, bool output, const QRect& button) {
                m_popover->showFor({id, output}, button);
            });
    m_progressFrame.setSingleShot(true);
    m_progressFrame.setTimerType(Qt::PreciseTimer);
    connect(&m_progressFrame, &QTimer::timeout, this, &QueueListView::repaintMovedProgress);
}

void QueueListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    if (topLeft != bottomRight || !topLeft.isValid() || roles != QList<int>{QueueListModel::progressRole}) {
        // The row may have grown or shrunk. Its rect is always measured afresh, but where the
        // rows below start and which row the pointer hits come from the last layout, so lay
        // out again, in sight or not: the base class schedules that.
        QListView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // Progress alone: noted, and painted with the others of its frame. Reports come by the
    // hundred a second, and each painting its own row would cost a row's layout and a flush to
    // the display server apiece. A row out of sight has nothing to paint: most reports of a
    // long queue end here, at the cost of its laid-out rect.
    const QueueItem* item = m_listModel->itemAt(topLeft.row());
    if (item && viewport()->rect().intersects(visualRect(topLeft)))
        m_progressMoved.insert(item->id);
    if (!m_progressMoved.isEmpty() && !m_progressFrame.isActive()) {
        // A report is painted at once when no row was painted for a frame's time; later ones
        // wait for the frame, never longer than one.
        const qint64 since = m_sinceProgressFrame.isValid() ? m_sinceProgressFrame.elapsed() : kProgressFrameMs;
        m_progressFrame.start(static_cast<int>(std::clamp<qint64>(kProgressFrameMs - since, 0, kProgressFrameMs)));
    }
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::DataChanged);
        event.setFirstRow(topLeft.row());
        event.setFirstColumn(topLeft.column());
        event.setLastRow(topLeft.row());
        event.setLastColumn(topLeft.column());
        QAccessible::updateAccessibility(&event);
    }
}

void QueueListView::repaintMovedProgress()
{
    QSet<QUuid> moved;
    moved.swap(m_progressMoved);
    const QRect sight = viewport()->rect();
    // The rows may have moved or scrolled since they were noted: a row that left the sight
    // is not painted, one that came into it was painted whole when it did.
    for (const QUuid& id : std::as_const(moved)) {
        const int row = m_listModel->rowOf(id);
        if (row < 0)
            continue;
        const QModelIndex index = m_listModel->index(row);
        const QRect shown = visualRect(index);
        if (!sight.intersects(shown))
            continue;
        // The bar and the top line, whose percentage may narrow the title: one band of the row.
        const QueueRowDelegate::RowLayout layout = m_delegate->rowLayout(shown, index);
        QRect area(shown.left(), layout.title.top(), shown.width(), layout.title.height());
        for (const auto& piece : layout.pieces) {
            if (piece.kind == QueueRowDelegate::Piece::Kind::progress || piece.control)
                area |= piece.rect.adjusted(-2, -2, 2, 2);
        }
        viewport()->update(area & shown);
        // Only a frame that paints holds back the next: reports of rows out of sight, most of
        // them in a long queue, must not delay a row in sight.
        m_sinceProgressFrame.start();
    }
}

std::vector<QueueRowDelegate::Target> QueueListView::currentTargets(QueueRowDelegate::RowLayout* layout) const
{
    const QModelIndex index = currentIndex();
    if (!index.isValid())
        return {};
    QueueRowDelegate::RowLayout made = m_delegate->rowLayout(visualRect(index), index);
    auto result = m_delegate->targets(made, index);
    if (layout)
        *layout = std::move(made);
    return result;
}

void QueueListView::setFocusTarget(int target)
{
    m_focusTarget = target;
    viewport()->update();
    // Screen readers hear the button the keyboard stands on through the list's description.
    QString description;
    const auto all = currentTargets();
    if (target >= 0 && target < static_cast<int>(all.size())) {
        const auto& t = all[static_cast<std::size_t>(target)];
        description = t.name + uiString(kButtonRoleSuffix);
        if (!t.enabled)
            description += uiString(kUnavailableSuffix) +
                           (t.disabledReason.isEmpty() ? QString() : QStringLiteral(": ") + t.disabledReason);
    }
    if (accessibleDescription() != description) {
        setAccessibleDescription(description);
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

bool QueueListView::focusNextPrevChild(bool next)
{
    if (hasFocus() && currentIndex().isValid()) {
        const int count = static_cast<int>(currentTargets().size());
        if (next && m_focusTarget + 1 < count) {
            setFocusTarget(m_focusTarget + 1);
            announceFocus();
            return true;
        }
        if (!next && m_focusTarget >= 0) {
            setFocusTarget(m_focusTarget - 1);
            announceFocus();
            return true;
        }
    }
    setFocusTarget(-1);
    return QListView::focusNextPrevChild(next);
}

// Screen readers follow the focus by its events, and Qt sends one only when a widget or the
// current row changes: the button (or the row) the keyboard moved to within the row says so
// itself, as a control that Tab reaches does.
void QueueListView::announceFocus()
{
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(this);
    QAccessibleInterface* focused = list ? list->focusChild() : nullptr;
    if (!focused)
        return;
    QAccessibleEvent event(focused, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

void QueueListView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QListView::currentChanged(current, previous);
    setFocusTarget(-1);
}

void QueueListView::rowsInserted(const QModelIndex& parent, int first, int last)
{
    QListView::rowsInserted(parent, first, last);
    // The keyboard needs a row to stand on once there is one.
    if (!currentIndex().isValid() && model()->rowCount() > 0)
        selectionModel()->setCurrentIndex(model()->index(0, 0), QItemSelectionModel::NoUpdate);
}

void QueueListView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex index = currentIndex();
    const int key = event->key();
    if (index.isValid() && pressesFocusedButton(*event) && m_focusTarget >= 0) {
        QueueRowDelegate::RowLayout layout;
        const auto all = currentTargets(&layout);
        if (m_focusTarget < static_cast<int>(all.size()))
            m_delegate->activate(layout, all[static_cast<std::size_t>(m_focusTarget)], model(), index);
        event->accept();
        return;
    }
    if (index.isValid() && (key == Qt::Key_Delete || key == Qt::Key_Backspace) && m_actions) {
        const QueueItem* item = m_listModel->itemAt(index.row());
        if (item) {
            const QUuid id = item->id;
            for (RowAction action : {RowAction::remove, RowAction::removeFromList}) {
                if (m_actions->available(*item, action)) {
                    m_actions->run(id, action);
                    break;
                }
            }
        }
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void QueueListView::paintEvent(QPaintEvent* event)
{
    const QRegion& region = event->region();
    if (region.rectCount() <= 1) {
        m_paintArea = region;
        QListView::paintEvent(event);
        m_paintArea = QRegion();
    } else {
        // The base class paints every row that the region's bounding rect meets: a frame's rows
        // far apart would repaint all the rows between. Each run of rows the region meets is
        // painted on its own, every row once (painted twice, its antialiased edges would darken).
        struct Band {
            int first = -1;
            int last = -1;
            QRect rect;
        };
        std::vector<Band> bands;
        for (const QRect& rect : region) {
            const QModelIndex top = indexAt(rect.topLeft());
            if (!top.isValid())
                continue; // below the last row: nothing to paint there
            const QModelIndex bottom = indexAt(rect.bottomLeft());
            const int last = bottom.isValid() ? bottom.row() : m_listModel->rowCount() - 1;
            // The region's rects come by their tops, so a run meets only the one before it.
            if (!bands.empty() && top.row() <= bands.back().last) {
                bands.back().last = std::max(bands.back().last, last);
                bands.back().rect |= rect;
            } else {
                bands.push_back({top.row(), last, rect});
            }
        }
        for (const Band& band : bands) {
            QPaintEvent part(band.rect);
            m_paintArea = region & band.rect;
            QListView::paintEvent(&part);
        }
        m_paintArea = QRegion();
    }
    if (m_listModel->rowCount() > 0)
        return;
    QPainter painter(viewport());
    painter.setFont(scaledFont({.size = 13}, currentUIScale(m_preferences)));
    painter.setPen(uiColor(UiColor::tertiary, palette()));
    painter.drawText(viewport()->rect().adjusted(0, 12, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                     uiString(kQueueEmptyText));
    // With no row to stand on, the keyboard's stop is the list as a whole.
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(uiColor(UiColor::accent, palette()), 2));
        painter.drawRoundedRect(QRectF(viewport()->rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

} // namespace kestrova::app
