// The interface scale: one stored factor that multiplies every font size, window minimum,
// pane size and scale-aware spacing of the application. No output ever depends on it.
#pragma once

#include "Kestrova/kit/kit_texts.h"

#include <QObject>
#include <QString>

#include <functional>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrova::app {

class LivePreferences;

inline constexpr std::string_view kUIScaleKey = "uiScale";
inline constexpr double kDefaultUIScale = 1.0;

struct UIScaleChoice {
    std::string_view label;
    double factor = 1.0;
};

// What the "Text size:" control offers, in display order.
inline constexpr std::array<UIScaleChoice, 5> kUIScaleChoices = {{
    {kDefaultScaleTitle, 1.0},
    {kMediumScaleTitle, 1.25},
    {kLargeScaleTitle, 1.5},
    {kExtraLargeScaleTitle, 1.75},
    {kHugeScaleTitle, 2.0},
}};

// The choice whose factor equals the stored value exactly; none for any other value.
std::optional<std::size_t> uiScaleChoiceIndex(std::optional<double> stored);

// The factor views lay out with. The stored value is used unchanged when it lies within
// 1.0-2.0 (1.1 stays 1.1); a missing value is 1.0, a value no control can store is brought
// into that range so a hand-edited file cannot make the windows unusable.
double effectiveUIScale(std::optional<double> stored);

// GUI thread: the stored "uiScale" as views use it.
double currentUIScale(const LivePreferences& preferences);

// Whether a changed preference key is the scale.
bool isUIScaleKey(const QString& key);

// A scale-aware metric at the given scale, rounded to whole device-independent pixels.
int scaledMetric(double points, double scale);

// GUI thread. Calls `apply` with the current scale now and again after every change of it,
// for as long as `context` lives: sizes, icons and spacings follow a live change the way
// ScaledFontModifier makes fonts follow it.
void followUIScale(QObject* context, const LivePreferences& preferences, std::function<void(double scale)> apply);

} // namespace kestrova::app
