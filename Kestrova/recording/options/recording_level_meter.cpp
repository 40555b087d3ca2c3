/*
 * Draws one source's level as a text line over a rounded bar, and puts two such meters in a row
 * fed by the session. setLevel turns a linear level into the shown text and bar fraction and
 * repaints only when either changed. The row's refresh shows each meter only while the running
 * take's own preferences record that source, and passes the session's current levels. Size hints
 * and painting read m_scale, which the followUIScale callback updates before asking for new
 * geometry and a repaint.
 */
#include "Kestrova/recording/options/recording_level_meter.h"

#include "Kestrova/recording/options/recording_audio_level.h"
#include "Kestrova/recording/options/recording_options_texts.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrova::app {

namespace texts = recording_options_texts;

namespace {
constexpr double kTextSize = 10;
constexpr double kStackSpacing = 3; // not scaled
constexpr double kBarHeight = 6;
constexpr double kMeterWidth = 150;
constexpr double kMeterRowSpacing = 16;
} // namespace

RecordingLevelMeter::RecordingLevelMeter(std::string name, std::string_view key, const LivePreferences& preferences,
                                         QWidget* parent)
    : QWidget(parent), m_name(std::move(name))
{
    // "recording.meter." plus the key, such as "recording.meter.microphone".
    setObjectName(QStringLiteral("recording.meter.") + uiString(key));
    setAccessibleName(uiString(texts::meterAccessibleName(m_name)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ScaledFontModifier::apply(this, {.size = kTextSize}, preferences);
    followUIScale(this, preferences, [this](double scale) {
        m_scale = scale;
        updateGeometry();
        update();
    });
    // Starting at level 0 sets the text and accessible description before the first paint.
    setLevel(0);
}

void RecordingLevelMeter::setLevel(double level)
{
    std::string text = texts::levelText(level);
    const double fraction = recordingMeterFraction(level);
    // Equal text and fraction would paint the same meter, so no update is queued; this keeps
    // frequent level updates cheap.
    if (text == m_levelText && fraction == m_fraction)
        return;
    m_levelText = std::move(text);
    m_fraction = fraction;
    setAccessibleDescription(uiString(m_levelText));
    update();
}

QString RecordingLevelMeter::text() const
{
    return uiString(texts::meterLine(m_name, m_levelText));
}

QSize RecordingLevelMeter::sizeHint() const
{
    const int textWidth = fontMetrics().horizontalAdvance(text());
    // Width is the larger of the text and the scaled bar width, so a long line is not cut in the
    // preferred size; height stacks the text line, 3 unscaled pixels and the bar.
    return {std::max(textWidth, scaledMetric(kMeterWidth, m_scale)),
            fontMetrics().height() + static_cast<int>(kStackSpacing) + scaledMetric(kBarHeight, m_scale)};
}

QSize RecordingLevelMeter::minimumSizeHint() const
{
    // Below the preferred width only the text must fit; the bar shrinks with the widget.
    return {fontMetrics().horizontalAdvance(text()), sizeHint().height()};
}

void RecordingLevelMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics = fontMetrics();
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(0, 0, width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, text());

    const double barTop = metrics.height() + kStackSpacing;
    const double barHeight = scaledMetric(kBarHeight, m_scale);
    const QRectF track(0, barTop, width(), barHeight);
    QPainterPath trackPath;
    // A radius of half the height gives the bar round ends.
    trackPath.addRoundedRect(track, barHeight / 2, barHeight / 2);
    QColor trackColour = palette().color(QPalette::WindowText);
    trackColour.setAlphaF(0.12);
    painter.fillPath(trackPath, trackColour);
    // A fraction of 0 draws no fill at all, only the faint track.
    if (m_fraction > 0) {
        QPainterPath filled;
        // Example: a 200-pixel-wide meter at -30 dBFS has fraction 0.5 and a 100-pixel fill.
        filled.addRoundedRect(QRectF(track.left(), track.top(), track.width() * m_fraction, barHeight), barHeight / 2,
                              barHeight / 2);
        painter.fillPath(filled, uiColor(UiColor::accent, palette()));
    }
}

RecordingAudioMeters::RecordingAudioMeters(RecordingSessionControlling& session, const LivePreferences& preferences,
                                           QWidget* parent)
    : QWidget(parent), m_session(session)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_system = new RecordingLevelMeter(std::string(texts::kSystemMeterName), "system", preferences, this);
    m_microphone = new RecordingLevelMeter(std::string(texts::kMicrophoneMeterName), "microphone", preferences, this);
    // Equal stretch, so two visible meters share the row's width evenly.
    row->addWidget(m_system, 1, Qt::AlignVCenter);
    row->addWidget(m_microphone, 1, Qt::AlignVCenter);
    followUIScale(this, preferences, [row](double scale) { row->setSpacing(scaledMetric(kMeterRowSpacing, scale)); });
    m_observer = m_session.addObserver([this] { refresh(); });
    refresh();
}

RecordingAudioMeters::~RecordingAudioMeters()
{
    m_session.removeObserver(m_observer);
}

void RecordingAudioMeters::refresh()
{
    const RecordingSessionState& state = m_session.state();
    const std::optional<RecordingPreferences>& active = state.activePreferences;
    // No active preferences means no take is running, and both meters are hidden.
    m_system->setVisible(active && active->systemAudio);
    m_microphone->setVisible(active && active->microphoneID.has_value());
    // Levels are passed even to hidden meters, so a meter shows a current reading when it appears.
    m_system->setLevel(state.audioLevels.system);
    m_microphone->setLevel(state.audioLevels.microphone);
}

} // namespace kestrova::app
