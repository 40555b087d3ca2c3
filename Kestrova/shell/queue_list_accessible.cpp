/*
 * Builds the accessibility tree of the queue list, whose rows are painted by a delegate and so
 * have no widgets of their own. A factory, installed once, gives the list view a
 * QueueListInterface and the info popover a PopoverInterface. A RowAccessibles object, a child of
 * the list found by its object name, registers one RowInterface per item and one ButtonInterface
 * per target index, keyed by item id. Row and button interfaces hold an id rather than a row, and
 * redo the row lookup, layout and targets through rowNow on every query, so they follow their item
 * as rows move and report invalid once it is gone. RowAccessibles deletes the interfaces of items
 * that lose their row after removals and resets.
 */
#include "Kestrova/shell/queue_list_accessible.h"

#include "Kestrova/shell/media_info_popover.h"
#include "Kestrova/shell/queue_list_model.h"
#include "Kestrova/shell/queue_list_view.h"
#include "Kestrova/shell/queue_row_delegate.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHash>
#include <QItemSelectionModel>
#include <QPointer>
#include <QWindow>

#include <optional>
#include <vector>

namespace kestrova::app {

namespace {

class RowInterface;
class ButtonInterface;

// The interfaces made for the list's rows and their buttons, by item: Qt's accessibility cache
// owns them, and they go when their row does.
class RowAccessibles final : public QObject {
public:
    // The object name by which QueueListInterface finds this registry among the list's direct
    // children; it must stay unique among them.
    static constexpr const char* kName = "queueRowAccessibles";

    // Parented to the list, so it is destroyed with the list, and its destructor then unregisters
    // every interface it made.
    explicit RowAccessibles(QueueListView* list) : QObject(list), m_list(list) { setObjectName(QLatin1String(kName)); }

    ~RowAccessibles() override
    {
        // The keys are copied first because forget erases from m_rows while the loop runs.
        const auto ids = m_rows.keys();
        for (const QUuid& id : ids)
            forget(id);
    }

    QAccessibleInterface* row(int row);
    QAccessibleInterface* button(const QUuid& id, int index);

    // Gives a null QUuid when the list has no model yet or the row has no item; row() treats a
    // null id as no row.
    QUuid idAt(int row) const
    {
        if (!m_list->model())
            return {};
        const QueueItem* item = m_list->listModel().itemAt(row);
        return item ? item->id : QUuid();
    }

private:
    // Runs after rows are removed or the model is reset. Any id that no longer has a row loses its
    // interfaces, while ids that still have rows keep theirs.
    void forgetGone()
    {
        const auto ids = m_rows.keys();
        for (const QUuid& id : ids) {
            if (m_list->listModel().rowOf(id) < 0)
                forget(id);
        }
    }

    // Takes the entry out of the map first, then deletes the button interfaces and the row
    // interface through their ids in Qt's cache.
    void forget(const QUuid& id)
    {
        const auto found = m_rows.find(id);
        if (found == m_rows.end())
            return;
        const Made made = *found;
        m_rows.erase(found);
        for (QAccessible::Id button : made.buttons)
            QAccessible::deleteAccessibleInterface(button);
        QAccessible::deleteAccessibleInterface(made.row);
    }

    // Cache ids of what was registered for one item; a row id of 0 means no row interface has been
    // registered yet.
    struct Made {
        QAccessible::Id row = 0;
        std::vector<QAccessible::Id> buttons; // by index among the row's targets
    };
    QueueListView* m_list;
    // The connections are made on the first row read with a model, not at construction, because
    // the list may still lack its model when this object is made.
    bool m_following = false; // the model's removals, from the first row read
    QHash<QUuid, Made> m_rows;
};

// Where a row is now and what it offers.
struct RowNow {
    QModelIndex index;
    QueueRowDelegate::RowLayout layout;
    std::vector<QueueRowDelegate::Target> targets;
};

// Recomputes everything on each call: the item's current row, the delegate's layout within that
// row's current visual rect, and the targets of that layout. Gives nullopt when the list is gone
// or the item has no row.
std::optional<RowNow> rowNow(QueueListView* list, const QUuid& id)
{
    if (!list)
        return std::nullopt;
    const int row = list->listModel().rowOf(id);
    if (row < 0)
        return std::nullopt;
    RowNow now;
    now.index = list->listModel().index(row);
    now.layout = list->rowDelegate().rowLayout(list->visualRect(now.index), now.index);
    now.targets = list->rowDelegate().targets(now.layout, now.index);
    return now;
}

// Maps a rect from viewport coordinates to screen coordinates, keeping its size, since
// accessibility rects are given on screen.
QRect onScreen(QueueListView* list, const QRect& inViewport)
{
    return QRect(list->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size());
}

QAccessible::State shownState(QueueListView* list, const QRect& inViewport)
{
    QAccessible::State state;
    state.invisible = !list->isVisible();
    // Offscreen also covers a row scrolled out of the viewport: its rect no longer meets the
    // viewport's own rect.
    state.offscreen = state.invisible || !list->viewport()->rect().intersects(inViewport);
    return state;
}

bool isCurrent(QueueListView* list, const QModelIndex& index)
{
    // A row or button counts as focused only while the list itself has keyboard focus.
    return list->hasFocus() && list->currentIndex() == index;
}

// The index among the row's targets of the info button that opens the file's (or the output's)
// popover; -1 when the row shows none.
int infoTarget(const RowNow& row, bool output)
{
    const RowControl wanted = output ? RowControl::outputInfo : RowControl::sourceInfo;
    // Only piece targets with a real piece index are considered; the first symbol button with the
    // wanted control wins. For example, targets [Remove, source info] give 1 when output is false.
    for (std::size_t i = 0; i < row.targets.size(); ++i) {
        const auto& target = row.targets[i];
        if (target.kind != QueueRowDelegate::Target::Kind::piece || target.piece < 0)
            continue;
        const auto& piece = row.layout.pieces[static_cast<std::size_t>(target.piece)];
        if (piece.control == wanted && piece.kind == QueueRowDelegate::Piece::Kind::symbolButton)
            return static_cast<int>(i);
    }
    return -1;
}

// The info popover when it is shown for the button `index` of the row of `id`.
MediaInfoPopover* shownPopoverOf(QueueListView* list, const QUuid& id, int index)
{
    // The list has one popover for every row. It belongs to this button only while it is visible,
    // its key names this item, and the info target its key asks for is this index in the row's
    // current layout.
    if (!list)
        return nullptr;
    MediaInfoPopover& popover = list->mediaInfoPopover();
    const auto key = popover.key();
    if (!popover.isVisible() || !key || key->id != id)
        return nullptr;
    const auto row = rowNow(list, id);
    return row && infoTarget(*row, key->output) == index ? &popover : nullptr;
}

// A button is identified by its item id and its target index, never by a stored target, so its
// name, rect and state always come from the row's current layout.
class ButtonInterface final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ButtonInterface(QueueListView* list, RowAccessibles* made, const QUuid& id, int index)
        : m_list(list), m_made(made), m_id(id), m_index(index)
    {
    }

    // Turns invalid once the item has no row or its row now shows fewer targets than this index
    // needs.
    bool isValid() const override { return target().has_value(); }
    // There is no QObject behind a painted button, so nothing is returned here.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::Button; }

    // An info button's popover, while it shows, is the button's one child.
    int childCount() const override { return popover() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        MediaInfoPopover* shown = index == 0 ? popover() : nullptr;
        return shown ? QAccessible::queryAccessibleInterface(shown) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        MediaInfoPopover* shown = popover();
        return shown && child && child->object() == shown ? 0 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // The popover's interface gives its own screen rect, which is tested directly against the
        // point.
        QAccessibleInterface* shown = child(0);
        return shown && shown->rect().contains(x, y) ? shown : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        MediaInfoPopover* shown = popover();
        // The popover counts as focused when it has focus or any widget inside it does.
        const bool inside = shown && (shown->hasFocus() || shown->isAncestorOf(QApplication::focusWidget()));
        return inside ? child(0) : nullptr;
    }

    QAccessibleInterface* parent() const override
    {
        if (!m_list || !m_made)
            return nullptr;
        // An item with no row gives row -1, for which the registry finds no id and returns null.
        return m_made->row(m_list->listModel().rowOf(m_id));
    }

    QString text(QAccessible::Text kind) const override
    {
        const auto now = target();
        if (!now)
            return {};
        if (kind == QAccessible::Name)
            return now->name;
        // The description carries the target's disabled reason.
        if (kind == QAccessible::Description)
            return now->disabledReason;
        return {};
    }

    QRect rect() const override
    {
        const auto now = target();
        return now ? onScreen(m_list, now->rect) : QRect();
    }

    QAccessible::State state() const override
    {
        const auto row = rowNow(m_list, m_id);
        if (!row || m_index >= static_cast<int>(row->targets.size())) {
            QAccessible::State gone;
            gone.invalid = true;
            return gone;
        }
        const auto& target = row->targets[static_cast<std::size_t>(m_index)];
        QAccessible::State state = shownState(m_list, target.rect);
        state.disabled = !target.enabled;
        state.focusable = true;
        state.focused = isCurrent(m_list, row->index) && m_list->focusedTarget() == m_index;
        // Either info button (source or output) opens a popover; expanded is set only while the
        // popover shown belongs to this very button.
        state.hasPopup = m_index == infoTarget(*row, false) || m_index == infoTarget(*row, true);
        state.expanded = popover() != nullptr;
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override
    {
        const auto now = target();
        // Press is offered only while the target is enabled.
        return now && now->enabled ? QStringList{pressAction()} : QStringList();
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    void doAction(const QString& name) override
    {
        if (name != pressAction() || !m_list)
            return;
        // Queued, as a click is: what the button runs may remove this row, and the caller's
        // reply does not wait for it.
        QMetaObject::invokeMethod(
            m_list.data(),
            [list = m_list, id = m_id, index = m_index] {
                // The row is looked up again when the queued call runs, since by then the item may
                // have moved or gone; a gone item or a missing target does nothing.
                auto now = rowNow(list, id);
                if (!now || index >= static_cast<int>(now->targets.size()))
                    return;
                list->rowDelegate().activate(now->layout, now->targets[static_cast<std::size_t>(index)],
                                             list->model(), now->index);
            },
            Qt::QueuedConnection);
    }

private:
    MediaInfoPopover* popover() const { return shownPopoverOf(m_list, m_id, m_index); }

    std::optional<QueueRowDelegate::Target> target() const
    {
        auto now = rowNow(m_list, m_id);
        if (!now || m_index >= static_cast<int>(now->targets.size()))
            return std::nullopt;
        return now->targets[static_cast<std::size_t>(m_index)];
    }

    // These pointers turn null when the list or the registry is destroyed, which the null checks
    // in the methods rely on.
    QPointer<QueueListView> m_list;
    QPointer<RowAccessibles> m_made;
    QUuid m_id;
    int m_index;
};

// A row reads as a list item whose children are its buttons, taken from the registry so that each
// index always gives the same registered interface.
class RowInterface final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowInterface(QueueListView* list, RowAccessibles* made, const QUuid& id) : m_list(list), m_made(made), m_id(id) {}

    const QUuid& id() const { return m_id; }

    bool isValid() const override { return row() >= 0; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QAccessibleInterface* parent() const override
    {
        // Qt's factory gives the list's interface, a QueueListInterface.
        return m_list ? QAccessible::queryAccessibleInterface(m_list.data()) : nullptr;
    }

    int childCount() const override
    {
        const auto now = rowNow(m_list, m_id);
        return now ? static_cast<int>(now->targets.size()) : 0;
    }

    QAccessibleInterface* child(int index) const override
    {
        // The index is checked against the row's current number of targets, not against the
        // buttons registered so far.
        if (index < 0 || index >= childCount() || !m_made)
            return nullptr;
        return m_made->button(m_id, index);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Works because ButtonInterface::parent returns the registry's interface for this id,
        // which is this object; buttons of other rows fail the check.
        if (!child || child->parent() != this)
            return -1;
        for (int i = 0; i < childCount(); ++i) {
            if (this->child(i) == child)
                return i;
        }
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const auto now = rowNow(m_list, m_id);
        if (!now)
            return nullptr;
        // Target rects are in viewport coordinates, so the screen point is mapped back before
        // testing.
        const QPoint at = m_list->viewport()->mapFromGlobal(QPoint(x, y));
        for (std::size_t i = 0; i < now->targets.size(); ++i) {
            if (now->targets[i].rect.contains(at))
                return child(static_cast<int>(i));
        }
        return nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        const auto now = rowNow(m_list, m_id);
        // A button is the focus child only when the row is current in a focused list and the list
        // reports a focused target.
        if (!now || !isCurrent(m_list, now->index) || m_list->focusedTarget() < 0)
            return nullptr;
        return child(m_list->focusedTarget());
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind != QAccessible::Name || !m_list || row() < 0)
            return {};
        // Only a name is given, taken from the model's accessible text for the row.
        return m_list->listModel().index(row()).data(Qt::AccessibleTextRole).toString();
    }

    QRect rect() const override
    {
        return row() < 0 ? QRect() : onScreen(m_list, m_list->visualRect(m_list->listModel().index(row())));
    }

    QAccessible::State state() const override
    {
        if (row() < 0) {
            QAccessible::State gone;
            gone.invalid = true;
            return gone;
        }
        const QModelIndex index = m_list->listModel().index(row());
        QAccessible::State state = shownState(m_list, m_list->visualRect(index));
        state.selectable = true;
        state.selected = m_list->selectionModel() && m_list->selectionModel()->isSelected(index);
        state.focusable = true;
        // Focus sits on the row itself only while no button in it is focused, so the row and a
        // button are never focused together.
        state.focused = isCurrent(m_list, index) && m_list->focusedTarget() < 0;
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // Choosing the row, as a click beside its buttons does.
    QStringList actionNames() const override { return {toggleAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override
    {
        // Runs at once, unlike a button press: making the row current and the sole selection
        // removes nothing.
        if (name != toggleAction() || row() < 0 || !m_list->selectionModel())
            return;
        m_list->selectionModel()->setCurrentIndex(m_list->listModel().index(row()),
                                                  QItemSelectionModel::ClearAndSelect);
    }

private:
    // -1 when the list is gone or the item has no row; every method treats that as a gone row.
    int row() const { return m_list ? m_list->listModel().rowOf(m_id) : -1; }

    QPointer<QueueListView> m_list;
    QPointer<RowAccessibles> m_made;
    QUuid m_id;
};

QAccessibleInterface* RowAccessibles::row(int row)
{
    // Row index to item id to a cached interface: the same id keeps its interface wherever its row
    // moves. For example, an item registered at row 3 that moves to row 0 is returned again by
    // row(0).
    const QUuid id = idAt(row);
    if (id.isNull())
        return nullptr;
    if (!m_following) {
        // By the time rows go the queue no longer has their items: whatever has no row is gone.
        connect(m_list->model(), &QAbstractItemModel::rowsRemoved, this, &RowAccessibles::forgetGone);
        connect(m_list->model(), &QAbstractItemModel::modelReset, this, &RowAccessibles::forgetGone);
        m_following = true;
    }
    // operator[] adds an empty entry for an item seen for the first time.
    Made& made = m_rows[id];
    if (!made.row)
        made.row = QAccessible::registerAccessibleInterface(new RowInterface(m_list, this, id));
    return QAccessible::accessibleInterface(made.row);
}

QAccessibleInterface* RowAccessibles::button(const QUuid& id, int index)
{
    // Buttons are made only for items whose row has been requested first, which is how every
    // RowInterface comes to exist.
    if (index < 0 || !m_rows.contains(id))
        return nullptr;
    Made& made = m_rows[id];
    // Registers every missing index up to the one asked for, each with its own index; with one
    // button made, index 3 registers 1, 2 and 3. The list never shrinks, and buttons past the
    // current targets report invalid.
    while (static_cast<int>(made.buttons.size()) <= index) {
        const int next = static_cast<int>(made.buttons.size());
        made.buttons.push_back(QAccessible::registerAccessibleInterface(new ButtonInterface(m_list, this, id, next)));
    }
    return QAccessible::accessibleInterface(made.buttons[static_cast<std::size_t>(index)]);
}

// The list's interface, whose children are the rows in model order.
class QueueListInterface final : public QAccessibleWidget {
public:
    explicit QueueListInterface(QueueListView* list) : QAccessibleWidget(list, QAccessible::List) {}

    QueueListView* list() const { return static_cast<QueueListView*>(widget()); }

    // No rows while the list is being made, before it has its model.
    int childCount() const override { return list()->model() ? list()->model()->rowCount() : 0; }

    QAccessibleInterface* child(int index) const override
    {
        RowAccessibles* made = accessibles();
        return made && index >= 0 && index < childCount() ? made->row(index) : nullptr;
    }

    // Children other than row interfaces give -1; a row's index is its item's current row.
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* row = dynamic_cast<const RowInterface*>(child);
        return row && list()->model() ? list()->listModel().rowOf(row->id()) : -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QModelIndex index = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        // Gives the row under the point; the row's own childAt finds the button in it.
        return index.isValid() ? child(index.row()) : nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        const QModelIndex current = list()->model() ? list()->currentIndex() : QModelIndex();
        if (!list()->hasFocus() || !current.isValid())
            return nullptr;
        // Descends to the focused button when there is one, else stops at the row.
        QAccessibleInterface* row = child(current.row());
        QAccessibleInterface* button = row ? row->focusChild() : nullptr;
        return button ? button : row;
    }

private:
    RowAccessibles* accessibles() const
    {
        // Null when no registry was made for this list, and then the list shows no row children.
        return static_cast<RowAccessibles*>(
            list()->findChild<QObject*>(QLatin1String(RowAccessibles::kName), Qt::FindDirectChildrenOnly));
    }
};

// The info popover, a window of its own that Qt leaves out of the application's windows (as it
// does every popup): read as a dialog named as the button that opened it, and found as that
// button's child, so a screen reader reaches it from the queue as well as by its focus.
class PopoverInterface final : public QAccessibleWidget {
public:
    explicit PopoverInterface(MediaInfoPopover* popover) : QAccessibleWidget(popover, QAccessible::Dialog) {}

    MediaInfoPopover* popover() const { return static_cast<MediaInfoPopover*>(widget()); }

    // While the popover shows for a button in the current layout, that button is its parent;
    // otherwise the widget's own parent is used.
    QAccessibleInterface* parent() const override
    {
        if (QAccessibleInterface* button = opener())
            return button;
        return QAccessibleWidget::parent();
    }

    QString text(QAccessible::Text kind) const override
    {
        // An accessible name set on the popover wins; without one, the opening button's piece text
        // is used.
        if (kind == QAccessible::Name && popover()->accessibleName().isEmpty()) {
            const auto key = popover()->key();
            const auto row = key ? rowNow(list(), key->id) : std::nullopt;
            const int index = row ? infoTarget(*row, key->output) : -1;
            if (index >= 0) {
                const auto& target = row->targets[static_cast<std::size_t>(index)];
                return row->layout.pieces[static_cast<std::size_t>(target.piece)].text;
            }
        }
        return QAccessibleWidget::text(kind);
    }

private:
    // Null when the popover's parent widget is not a queue list, and then no opener is found.
    QueueListView* list() const { return qobject_cast<QueueListView*>(popover()->parentWidget()); }

    QAccessibleInterface* opener() const
    {
        QueueListView* queue = list();
        const auto key = popover()->key();
        if (!queue || !key || !popover()->isVisible())
            return nullptr;
        const auto row = rowNow(queue, key->id);
        const int index = row ? infoTarget(*row, key->output) : -1;
        if (index < 0)
            return nullptr;
        // Goes through the list's interface and the registry so the button returned is the same
        // registered instance that lists the popover as its child.
        QAccessibleInterface* rowFace = QAccessible::queryAccessibleInterface(queue)->child(row->index.row());
        return rowFace ? rowFace->child(index) : nullptr;
    }
};

QAccessibleInterface* listInterface(const QString& className, QObject* object)
{
    // Matches the exact class names of the popover and the list view; any other class gives null,
    // leaving it to Qt's other interfaces.
    if (className == QLatin1String(MediaInfoPopover::staticMetaObject.className())) {
        auto* popover = qobject_cast<MediaInfoPopover*>(object);
        return popover ? new PopoverInterface(popover) : nullptr;
    }
    if (className != QLatin1String(QueueListView::staticMetaObject.className()))
        return nullptr;
    auto* list = qobject_cast<QueueListView*>(object);
    return list ? new QueueListInterface(list) : nullptr;
}

} // namespace

void makeQueueListAccessible(QueueListView* list)
{
    // The function-local static installs the factory once per process, however many lists call
    // this.
    static const bool installed = [] {
        QAccessible::installFactory(&listInterface);
        return true;
    }();
    (void)installed;
    // The registry is parented to the list and found later through its object name, so nothing is
    // kept here.
    new RowAccessibles(list);
}

} // namespace kestrova::app
