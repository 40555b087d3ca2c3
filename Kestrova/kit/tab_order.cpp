/*
 * Finds a window's keyboard stops by walking its layouts depth-first, then either chains them with
 * Qt's tab order or picks the first usable one. StopCollector recurses through widgets, layouts
 * and child lists with one shared visited list. A widget that takes Tab focus ends the descent
 * into it. Each public call builds a fresh list.
 */
#include "Kestrova/kit/tab_order.h"

#include <QLayout>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace kestrova::app {

namespace {

struct StopCollector {
    std::vector<QWidget*> stops;
    std::vector<QWidget*> visited;

    void widget(QWidget* w)
    {
        // A widget can be reached once through a layout and again as a child, so the visited check
        // makes it count once. Separate windows under the root are skipped.
        if (!w || w->isWindow() || std::find(visited.begin(), visited.end(), w) != visited.end())
            return;
        visited.push_back(w);
        // A scroll area is a frame, not a control: its content's stops are what Tab reaches.
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
            widget(scroll->widget());
            return;
        }
        if (w->focusPolicy() & Qt::TabFocus) {
            stops.push_back(w);
            return;
        }
        children(w);
    }

    void layout(QLayout* l)
    {
        for (int i = 0; i < l->count(); ++i) {
            QLayoutItem* item = l->itemAt(i);
            if (QWidget* w = item->widget())
                widget(w);
            else if (QLayout* inner = item->layout())
                layout(inner);
        }
    }

    void children(QWidget* w)
    {
        if (w->layout())
            layout(w->layout());
        // Children placed by hand, after the laid-out ones.
        for (QObject* child : w->children())
            if (auto* c = qobject_cast<QWidget*>(child))
                widget(c);
    }
};

std::vector<QWidget*> stopsAsShown(QWidget* root)
{
    StopCollector collect;
    // The root is marked visited up front, so it is never a stop itself even when it takes focus.
    collect.visited.push_back(root);
    collect.children(root);
    return collect.stops;
}

} // namespace

void orderTabStopsAsShown(QWidget* root)
{
    if (!root)
        return;
    const std::vector<QWidget*> stops = stopsAsShown(root);
    // Each adjacent pair is chained, so stop i follows stop i-1. With fewer than two stops,
    // nothing changes.
    for (std::size_t i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

QWidget* firstTabStopAsShown(QWidget* root)
{
    if (!root)
        return nullptr;
    for (QWidget* stop : stopsAsShown(root)) {
        // A stop that is disabled, or hidden itself or under a hidden parent below the root, is
        // passed over.
        if (stop->isEnabled() && stop->isVisibleTo(root))
            return stop;
    }
    return nullptr;
}

} // namespace kestrova::app
