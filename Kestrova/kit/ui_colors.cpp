/*
 * Derives role colours from a palette. Text roles come from its window text at reduced alpha and
 * the accent from its highlight. Each signal role comes from a fixed pair chosen by the window's
 * lightness.
 */
#include "Kestrova/kit/ui_colors.h"

#include <QWidget>

namespace kestrova::app {

namespace {

bool isDark(const QPalette& palette)
{
    // Lightness runs 0 to 255, so a window below the midpoint counts as dark.
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

QColor uiColor(UiColor role, const QPalette& palette)
{
    const QColor text = palette.color(QPalette::WindowText);
    const bool dark = isDark(palette);
    switch (role) {
    case UiColor::primary:
        return text;
    case UiColor::secondary:
        return withAlpha(text, 0.6);
    case UiColor::tertiary:
        return withAlpha(text, 0.35);
    case UiColor::accent:
        return palette.color(QPalette::Highlight);
    case UiColor::green:
        return dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x1f, 0x8a, 0x3c);
    case UiColor::orange:
        return dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xc2, 0x6a, 0x00);
    case UiColor::red:
        return dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xd7, 0x26, 0x1c);
    }
    // Reached only for a value outside the listed roles, which falls back to plain text.
    return text;
}

void applyTextColor(QWidget* widget, UiColor role)
{
    QPalette palette = widget->palette();
    const QColor color = uiColor(role, palette);
    // Both text roles are set, so widgets drawing with WindowText and those drawing with Text take
    // the colour alike.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace kestrova::app
