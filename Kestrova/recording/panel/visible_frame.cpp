/*
 * Finds the top-left corner that keeps a panel frame inside a visible screen area, using only
 * integer arithmetic.
 */
#include "Kestrova/recording/panel/visible_frame.h"

#include <algorithm>

namespace kestrova::app {

QPoint keptInsideVisibleFrame(const QRect& frame, const QRect& visible)
{
    // Right and bottom are exclusive here, unlike QRect::right().
    const int visibleRight = visible.x() + visible.width();
    const int visibleBottom = visible.y() + visible.height();
    // With visible x 0, width 1920 and frame x 1800, width 300, x becomes 1620. A 2000-wide frame
    // yields -80, which the max raises to 0.
    const int x = std::max(visible.x(), std::min(frame.x(), visibleRight - frame.width()));
    const int y = std::max(visible.y(), std::min(frame.y(), visibleBottom - frame.height()));
    return {x, y};
}

} // namespace kestrova::app
