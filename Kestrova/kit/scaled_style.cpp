#include "Kestrova/kit/scaled_style.h"

#include "Kestrova/kit/deferred_icon.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyleOption>

namespace kestrova::app {

namespace {
// Marks a menu whose font this style gave, so the next scale's style gives it again.
constexpr char kFontFromStyle[] = "kestrovaFontFromStyle";
} // namespace

ScaledStyle::ScaledStyle(double scale) : m_scale(scale) {}

void ScaledStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    auto* menu = qobject_cast<QMenu*>(widget);
    if (!menu || (menu->testAttribute(Qt::WA_SetFont) && !menu->property(kFontFromStyle).toBool()))
        return;
    menu->setFont(scaledFont({.size = 13}, m_scale));
    menu->setProperty(kFontFromStyle, true);
}

int ScaledStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    const int base = QProxyStyle::pixelMetric(metric, option, widget);
    switch (metric) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
    case PM_ButtonIconSize:
    case PM_SmallIconSize:
    case PM_ListViewIconSize:
    case PM_ToolBarIconSize:
    case PM_TabBarIconSize:
    case PM_MessageBoxIconSize:
    case PM_ButtonMargin:
    case PM_ScrollBarExtent:
    case PM_ScrollBarSliderMin:
        // NOTE: not the menu indicator: a button that pops its menu up at once draws it over
        // its own title, and a larger one would cover the text.
        return scaledMetric(base, m_scale);
    default:
        return base;
    }
}

void ScaledStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const
{
    const bool arrow = element == PE_IndicatorArrowUp || element == PE_IndicatorArrowDown
                       || element == PE_IndicatorArrowLeft || element == PE_IndicatorArrowRight;
    if (!arrow || m_scale == 1.0 || !option) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The base style's own arrow, in a room the scale smaller, drawn the scale larger.
    const QPointF centre = QRectF(option->rect).center();
    QStyleOption small(*option);
    small.rect = QRect(QPoint(), (QSizeF(option->rect.size()) / m_scale).toSize());
    small.rect.moveCenter(QPoint(0, 0));
    painter->save();
    painter->translate(centre);
    painter->scale(m_scale, m_scale);
    QProxyStyle::drawPrimitive(element, &small, painter, widget);
    painter->restore();
}

QIcon ScaledStyle::standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const
{
    // Every toolbar asks for its overflow button's icon when it is made (with the button's
    // option), which looks it up in the icon theme; the button shows only when the toolbar is
    // too narrow. The icon depends on the direction alone.
    if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton) {
        // Without an option the base style takes the application's direction at the time.
        const bool rightToLeft = (option ? option->direction : QGuiApplication::layoutDirection()) == Qt::RightToLeft;
        return deferredIcon([style = QPointer<QStyle>(baseStyle()), which, rightToLeft] {
            QStyleOption direction;
            direction.direction = rightToLeft ? Qt::RightToLeft : Qt::LeftToRight;
            QStyle* base = style ? style.data() : QApplication::style();
            return base->standardIcon(which, &direction, nullptr);
        });
    }
    QIcon icon = QProxyStyle::standardIcon(which, option, widget);
    const bool alert = which == SP_MessageBoxInformation || which == SP_MessageBoxWarning
                       || which == SP_MessageBoxCritical || which == SP_MessageBoxQuestion;
    if (!alert || m_scale == 1.0)
        return icon;
    QIcon grown;
    for (const QSize size : icon.availableSizes()) {
        const QPixmap picture = icon.pixmap(size);
        grown.addPixmap(picture);
        grown.addPixmap(picture.scaled(size * m_scale, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    // Scalable icons list no sizes and draw at any.
    return grown.isNull() ? icon : grown;
}

void ScaledStyle::follow(QObject* context, const LivePreferences& preferences)
{
    followUIScale(context, preferences, [](double scale) {
        if (const auto* current = qobject_cast<ScaledStyle*>(QApplication::style()); current && current->scale() == scale)
            return;
        QApplication::setStyle(new ScaledStyle(scale));
    });
}

} // namespace kestrova::app
