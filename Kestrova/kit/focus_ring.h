// A style sheet that gives a control its own frame draws no focus: the keyboard's stop gets a
// ring of its own instead, inside the same outer size.
#pragma once

#include <QColor>
#include <QString>

namespace kestrova::app {

// Style sheet rules for `selector`:focus: a ring of `ring`'s colour in place of the control's
// border (`border` pixels wide, none by default), its padding narrowed so the control keeps
// its outer size (`vertical` and `horizontal` being its padding without the focus).
QString focusRingStyle(const QString& selector, const QColor& ring, int vertical, int horizontal, int border = 0);

} // namespace kestrova::app
