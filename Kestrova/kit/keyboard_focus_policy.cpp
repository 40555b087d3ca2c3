#include "Kestrova/kit/keyboard_focus_policy.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

namespace kestrova::app {

namespace {

bool holdsKeyboardStop(const QWidget* content)
{
    if (!content)
        return false;
    const auto inside = content->findChildren<QWidget*>();
    return std::ranges::any_of(inside, [](const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) && !w->isWindow(); });
}

bool movedByKeyboard(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

// Each scroll area around `focused` brings it into view, the innermost first so the outer
// ones see where it ended up.
void scrollIntoView(QWidget* focused)
{
    for (QWidget* w = focused->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        if (area && area->widget() && area->widget()->isAncestorOf(focused))
            area->ensureWidgetVisible(focused);
    }
}

// Where the focus goes instead of `area`: forward, its content's first stop; backward (or with
// no stop inside that can take it now), the stop before (after) the area.
QWidget* passOn(QScrollArea* area, bool forward)
{
    QWidget* window = area->window();
    auto takes = [window](QWidget* w) {
        return w->window() == window && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(window);
    };
    auto step = [forward](QWidget* w) { return forward ? w->nextInFocusChain() : w->previousInFocusChain(); };
    if (forward) {
        for (QWidget* w = step(area); w && w != area; w = step(w))
            if (area->isAncestorOf(w) && takes(w))
                return w;
    }
    for (QWidget* w = step(area); w && w != area; w = step(w))
        if (!area->isAncestorOf(w) && takes(w))
            return w;
    return nullptr;
}

class KeyboardFocusPolicy final : public QObject {
public:
    explicit KeyboardFocusPolicy(QObject* parent, const QString& name) : QObject(parent) { setObjectName(name); }

    static void leaveStopToContent(QScrollArea* area)
    {
        if (holdsKeyboardStop(area->widget()))
            area->setFocusPolicy(Qt::NoFocus);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Polish:
            if (auto* area = qobject_cast<QScrollArea*>(watched))
                leaveStopToContent(area);
            break;
        case QEvent::FocusOut:
            if (watched->isWidgetType())
                m_left = static_cast<QWidget*>(watched);
            break;
        case QEvent::FocusIn:
            if (watched->isWidgetType())
                focusIn(static_cast<QWidget*>(watched), static_cast<QFocusEvent*>(event)->reason());
            break;
        default:
            break;
        }
        return false;
    }

private:
    void focusIn(QWidget* focused, Qt::FocusReason reason)
    {
        const QPointer<QWidget> left = m_left;
        m_left = nullptr;
        // Content that came after the area was first shown: the area passes the focus on.
        if (auto* area = qobject_cast<QScrollArea*>(focused); area && holdsKeyboardStop(area->widget())) {
            area->setFocusPolicy(Qt::NoFocus);
            QWidget* stop = reason == Qt::MouseFocusReason ? nullptr : passOn(area, reason != Qt::BacktabFocusReason);
            if (stop)
                stop->setFocus(reason);
            return;
        }
        if (!movedByKeyboard(reason))
            return;
        // Qt hands the focus on from a control it disables or hides: not the user's move.
        if (left && left != focused && (!left->isEnabled() || !left->isVisible()))
            return;
        scrollIntoView(focused);
    }

    QPointer<QWidget> m_left;
};

} // namespace

void keepKeyboardFocusInView()
{
    QCoreApplication* application = QCoreApplication::instance();
    const QString name = QStringLiteral("keyboardFocusPolicy");
    if (!application || application->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return;
    application->installEventFilter(new KeyboardFocusPolicy(application, name));
    // Scroll areas polished before now.
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* area = qobject_cast<QScrollArea*>(widget))
            KeyboardFocusPolicy::leaveStopToContent(area);
}

} // namespace kestrova::app
