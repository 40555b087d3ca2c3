// Whether a widget shows inside the scroll areas that hold it, for the keyboard tests that
// check a focused control comes into view.
#pragma once

#include <QScrollArea>
#include <QWidget>

#include <string>

namespace kestrova::test {

// Where `widget` is hidden by the scrolling of an area that holds it; empty when it shows
// whole (or, taller than the area, in part).
inline std::string hiddenByScrolling(QWidget* widget)
{
    for (QWidget* w = widget->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(widget))
            continue;
        const QRect shown(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
        const QRect sight = area->viewport()->rect();
        if (!sight.intersects(shown) || (shown.height() <= sight.height() && !sight.contains(shown)))
            return "outside " + area->objectName().toStdString() + " at y=" + std::to_string(shown.top());
    }
    return {};
}

} // namespace kestrova::test
