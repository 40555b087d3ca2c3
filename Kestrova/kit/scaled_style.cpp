#include "Kestrova/kit/scaled_style.h"

#include "Kestrova/kit/interface_scale.h"

#include <QApplication>

namespace kestrova::app {

ScaledStyle::ScaledStyle(double scale) : m_scale(scale) {}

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
    case PM_MenuButtonIndicator:
        return scaledMetric(base, m_scale);
    default:
        return base;
    }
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
