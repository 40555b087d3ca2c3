/*
 * Maps the stored scale preference to the factor views use and keeps them in step with changes.
 * effectiveUIScale clamps to the factors of the first and last choices, while uiScaleChoiceIndex
 * matches only an exact factor, so a hand-edited 1.1 lays out at 1.1 but selects no choice.
 */
#include "Kestrova/kit/interface_scale.h"

#include "Kestrova/kit/live_preferences.h"

#include <algorithm>
#include <cmath>

namespace kestrova::app {

std::optional<std::size_t> uiScaleChoiceIndex(std::optional<double> stored)
{
    const double value = stored.value_or(kDefaultUIScale);
    for (std::size_t i = 0; i < kUIScaleChoices.size(); ++i) {
        if (kUIScaleChoices[i].factor == value)
            return i;
    }
    return std::nullopt;
}

double effectiveUIScale(std::optional<double> stored)
{
    // A non-finite value counts as missing and gives 1.0; out of range, 3.0 clamps to 2.0 and 0.5
    // to 1.0.
    if (!stored || !std::isfinite(*stored))
        return kDefaultUIScale;
    return std::clamp(*stored, kUIScaleChoices.front().factor, kUIScaleChoices.back().factor);
}

double currentUIScale(const LivePreferences& preferences)
{
    return effectiveUIScale(preferences.numberValue(kUIScaleKey));
}

bool isUIScaleKey(const QString& key)
{
    return key == QLatin1String(kUIScaleKey.data(), static_cast<qsizetype>(kUIScaleKey.size()));
}

int scaledMetric(double points, double scale)
{
    // std::lround rounds halves away from zero: 10 points at 1.25 gives 12.5, which becomes 13.
    return static_cast<int>(std::lround(points * scale));
}

} // namespace kestrova::app

namespace kestrova::app {

void followUIScale(QObject* context, const LivePreferences& preferences, std::function<void(double scale)> apply)
{
    // The connection ends with `context`; `preferences` is captured by reference, so it must
    // outlive that connection.
    apply(currentUIScale(preferences));
    QObject::connect(&preferences, &LivePreferences::valueChanged, context,
                     [&preferences, apply = std::move(apply)](const QString& key) {
                         if (isUIScaleKey(key))
                             apply(currentUIScale(preferences));
                     });
}

} // namespace kestrova::app
