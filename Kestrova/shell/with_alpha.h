// A colour made translucent, for the fills the main window's frames paint.
#pragma once

#include <QColor>

namespace kestrova::app {

inline QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

} // namespace kestrova::app
