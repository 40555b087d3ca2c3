/*
 * Builds fonts from a ScaledFontSpec at a given scale and keeps a widget's font in step with the
 * scale. ScaledFontModifier, a child of its widget, refreshes once when it is constructed and
 * again whenever LivePreferences announces the scale key.
 */
#include "Kestrova/kit/scaled_font.h"

#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/interface_scale.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QWidget>

namespace kestrova::app {

namespace {

constexpr double kQtPointsPerPixel = 0.75;

} // namespace

bool digitsHaveEqualAdvance(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal first = metrics.horizontalAdvance(QLatin1Char('0'));
    // Each of '1' to '9' is compared exactly with '0', and the first mismatch ends the check.
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) != first)
            return false;
    }
    return true;
}

QFont scaledFont(const ScaledFontSpec& spec, double scale)
{
    QFont font = spec.design == FontDesign::monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                                       : QGuiApplication::font();
    // For example, size 13 at scale 1.5 gives 13 × 1.5 × 0.75 = 14.625 points.
    font.setPointSizeF(spec.size * scale * kQtPointsPerPixel);
    font.setWeight(spec.weight);
    // The check runs on the font after it is sized and weighted, because advances depend on both.
    // A monospaced design skips it.
    if (spec.monospacedDigit && spec.design == FontDesign::standard && !digitsHaveEqualAdvance(font)) {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The fallback copies the point size already computed rather than recomputing it, so both
        // branches are sized alike.
        fixed.setPointSizeF(font.pointSizeF());
        fixed.setWeight(spec.weight);
        return fixed;
    }
    return font;
}

ScaledFontModifier* ScaledFontModifier::apply(QWidget* target, const ScaledFontSpec& spec,
                                              const LivePreferences& preferences)
{
    return new ScaledFontModifier(target, spec, preferences);
}

ScaledFontModifier::ScaledFontModifier(QWidget* target, const ScaledFontSpec& spec,
                                       const LivePreferences& preferences)
    : QObject(target), m_target(target), m_spec(spec), m_preferences(preferences)
{
    connect(&preferences, &LivePreferences::valueChanged, this, [this](const QString& key) {
        if (isUIScaleKey(key))
            refresh();
    });
    refresh();
}

void ScaledFontModifier::refresh()
{
    if (m_target)
        m_target->setFont(scaledFont(m_spec, currentUIScale(m_preferences)));
}

} // namespace kestrova::app
