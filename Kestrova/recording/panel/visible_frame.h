// Where a panel goes so that it stays inside a screen's visible area. Pure; any thread.
#pragma once

#include <QPoint>
#include <QRect>

namespace kestrova::app {

// The top-left corner that keeps `frame` inside `visible`: a panel wider than the area keeps
// its left edge visible, one taller keeps its top edge visible.
QPoint keptInsideVisibleFrame(const QRect& frame, const QRect& visible);

} // namespace kestrova::app
