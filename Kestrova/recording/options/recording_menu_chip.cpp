/*
 * Styles a tool button as a compact menu chip that follows the UI scale: fixed size policy, text
 * beside icon, a font of size 12 through ScaledFontModifier, and a style sheet that applyScale
 * rebuilds for each scale. setChip sets title and icon together, so the chip is updated in one
 * call.
 */
#include "Kestrova/recording/options/recording_menu_chip.h"

#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_icons.h"

#include <QMenu>

namespace kestrova::app {

namespace {
constexpr double kIconSize = 14;
constexpr double kHorizontalMargin = 8;
constexpr double kVerticalMargin = 3;
constexpr double kCornerRadius = 6;
constexpr double kChevronSpace = 14;
} // namespace

RecordingMenuChip::RecordingMenuChip(const LivePreferences& preferences, QWidget* parent) : InstantMenuButton(parent)
{
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setFocusPolicy(Qt::StrongFocus);
    // With a fixed policy the chip keeps its size hint, which the style sheet's padding widens.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ScaledFontModifier::apply(this, {.size = 12}, preferences);
    followUIScale(this, preferences, [this](double scale) { applyScale(scale); });
}

void RecordingMenuChip::setChip(const QString& title, const QIcon& icon)
{
    setText(title);
    setIcon(icon);
}

void RecordingMenuChip::applyScale(double scale)
{
    const int icon = scaledMetric(kIconSize, scale);
    setIconSize(QSize(icon, icon));
    const QColor fill = palette().color(QPalette::Text);
    // The chevron is the menu indicator, drawn inside the right margin.
    setStyleSheet(QStringLiteral("QToolButton { background-color: rgba(%1, %2, %3, 0.06); border: none; "
                                 "border-radius: %4px; padding: %5px %6px %5px %7px; }"
                                 "QToolButton:focus { border: 1px solid palette(highlight); }"
                                 "QToolButton::menu-indicator { image: url(%8); subcontrol-position: right center; "
                                 "subcontrol-origin: padding; right: %7px; width: %9px; height: %9px; }")
                      .arg(fill.red())
                      .arg(fill.green())
                      .arg(fill.blue())
                      .arg(scaledMetric(kCornerRadius, scale))
                      .arg(scaledMetric(kVerticalMargin, scale))
                      .arg(scaledMetric(kHorizontalMargin + kChevronSpace, scale))
                      .arg(scaledMetric(kHorizontalMargin, scale))
                      .arg(bundledIconPath("chevron.down"))
                      .arg(scaledMetric(10, scale)));
}

} // namespace kestrova::app
