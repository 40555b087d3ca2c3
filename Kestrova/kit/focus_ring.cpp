/*
 * Builds a :focus rule that draws a 2-pixel ring in place of the border and trims the padding by
 * the difference, so padding 4 with border 1 becomes 3.
 */
#include "Kestrova/kit/focus_ring.h"

#include <algorithm>

namespace kestrova::app {

QString focusRingStyle(const QString& selector, const QColor& ring, int vertical, int horizontal, int border)
{
    constexpr int kRing = 2;
    return QStringLiteral(" %1:focus { border: %2px solid %3; padding: %4px %5px; }")
        .arg(selector)
        .arg(kRing)
        .arg(ring.name())
        .arg(std::max(0, vertical + border - kRing))
        .arg(std::max(0, horizontal + border - kRing));
}

} // namespace kestrova::app
