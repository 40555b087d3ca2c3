// The colours views use by role, so a role looks the same in every window.
#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace kestrova::app {

enum class UiColor {
    primary,   // body text
    secondary, // captions, help lines, status words
    tertiary,  // placeholders, hints
    accent,    // selection and links
    green,     // success: smaller output, finished
    orange,    // caution: larger output, warnings
    red,       // failure
};

// GUI thread. The role's colour against the palette; the signal colours take a lighter
// shade when the palette's window is dark.
QColor uiColor(UiColor role, const QPalette& palette);
// The colour made translucent (alpha 0…1), for fills and rings drawn over the window.
QColor withAlpha(QColor color, double alpha);

// Sets the widget's text colour to the role's colour in its own palette.
void applyTextColor(QWidget* widget, UiColor role);

} // namespace kestrova::app
