/*
 * Paints a mouse-transparent, unfocusable sketch of one toolbar layout. The expanded layout gets a
 * row of four source tiles at the top. Every layout then gets a setup row of labels, with Area
 * first only in compact. A faint divider follows, then a recording row of a red dot, a sample
 * time, Pause and Stop. Both sizeHint and paintEvent build heights from the font's line height and
 * fixed pixel spacings, so a font change asks the layout for new geometry.
 */
#include "Kestrova/recording/guide/recording_layout_preview.h"

#include "Kestrova/recording/guide/recording_settings_texts.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <array>

namespace kestrova::app {

namespace texts = recording_settings_texts;

namespace {

// Spacing inside the sketch is not scaled; only its font follows the pane's.
constexpr int kTilePadding = 8;
// Pixel gaps, unscaled, between tiles and between rows; the red dot's diameter.
constexpr int kTileSpacing = 6;
constexpr int kRowSpacing = 6;
constexpr int kDot = 5;

// line is one text line; tile is two lines, the symbol and the name, plus padding above and below.
struct Metrics {
    int line;
    int tile;
};

Metrics metricsFor(const QFontMetrics& font)
{
    // Example: for a font height of 13, tile = 26 + 16 = 42.
    return {font.height(), 2 * font.height() + 2 * kTilePadding};
}

// A label drawn from the left edge; returns where the next one starts.
int drawLabel(QPainter& painter, int x, int y, std::string_view text, const QColor& colour)
{
    // The baseline sits at y + ascent, so y is the label's top edge. The next label starts after
    // this one's width plus 12 px.
    painter.setPen(colour);
    const QString label = uiString(text);
    painter.drawText(QPoint(x, y + painter.fontMetrics().ascent()), label);
    return x + painter.fontMetrics().horizontalAdvance(label) + 2 * kRowSpacing;
}

} // namespace

RecordingLayoutPreview::RecordingLayoutPreview(RecordingToolbarLayout layout, QWidget* parent)
    : QWidget(parent), m_layout(layout)
{
    setObjectName(QStringLiteral("recording.layout.preview.") + uiString(rawValue(layout)));
    setAccessibleName(QString::fromStdString(texts::layoutPreviewName(layout)));
    // Clicks pass through to the widget underneath, such as the card holding the sketch.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

QSize RecordingLayoutPreview::sizeHint() const
{
    const Metrics m = metricsFor(fontMetrics());
    // Two text rows, a one-pixel divider and three spacings, one more than paint uses. For a line
    // of 13 that is 26 + 18 + 1 = 45. Expanded adds a tile and a spacing: 45 + 42 + 6 = 93.
    int height = 2 * m.line + 3 * kRowSpacing + 1;
    if (m_layout == RecordingToolbarLayout::expanded)
        height += m.tile + kRowSpacing;
    // Four tiles, each wide enough for the word plus padding on both sides, with three gaps
    // between them.
    return {4 * (fontMetrics().horizontalAdvance(QStringLiteral("Display")) + 2 * kTilePadding) + 3 * kTileSpacing,
            height};
}

void RecordingLayoutPreview::changeEvent(QEvent* event)
{
    // A new font changes every metric above, so the layout must ask sizeHint again.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

void RecordingLayoutPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Metrics m = metricsFor(painter.fontMetrics());
    const QColor secondary = uiColor(UiColor::secondary, palette());
    // A disabled card's sketch is grey throughout.
    const bool enabled = isEnabled();
    // Disabled, the accent and red become the secondary colour too.
    const QColor accent = enabled ? uiColor(UiColor::accent, palette()) : secondary;
    const QColor red = enabled ? uiColor(UiColor::red, palette()) : secondary;
    int y = 0;

    if (m_layout == RecordingToolbarLayout::expanded) {
        const std::array<std::string_view, 4> modes = {texts::kPreviewDisplay, texts::kPreviewWindow,
                                                       texts::kPreviewApp, texts::kPreviewArea};
        // Four equal tiles across the width. Integer division leaves any remainder as a gap on the
        // right.
        const int tileWidth = (width() - 3 * kTileSpacing) / 4;
        QColor fill = palette().color(QPalette::WindowText);
        // The text colour at 8% opacity gives a faint fill on light and dark palettes alike.
        fill.setAlphaF(0.08);
        for (std::size_t i = 0; i < modes.size(); ++i) {
            const QRect tile(static_cast<int>(i) * (tileWidth + kTileSpacing), y, tileWidth, m.tile);
            QPainterPath shape;
            shape.addRoundedRect(tile, 6, 6);
            painter.fillPath(shape, fill);
            // The symbol stands above the name as a small frame.
            painter.setPen(secondary);
            // One line wide and three quarters of a line tall, centred, below the top padding. The
            // name goes in the band one line tall beneath it.
            const QRect symbol(tile.center().x() - m.line / 2, tile.top() + kTilePadding, m.line, m.line * 3 / 4);
            painter.drawRoundedRect(symbol, 2, 2);
            painter.drawText(QRect(tile.left(), tile.top() + kTilePadding + m.line, tile.width(), m.line),
                             Qt::AlignHCenter | Qt::AlignVCenter, uiString(modes[i]));
        }
        y += m.tile + kRowSpacing;
    }

    int x = 0;
    // Only compact puts Area in the setup row; expanded shows it among the tiles.
    if (m_layout == RecordingToolbarLayout::compact)
        x = drawLabel(painter, x, y, texts::kPreviewArea, accent);
    for (auto text : {texts::kPreviewMic, texts::kPreviewAudio, texts::kPreviewOptions})
        x = drawLabel(painter, x, y, text, secondary);
    drawLabel(painter, x, y, texts::kPreviewRecord, red);
    y += m.line + kRowSpacing;

    // The secondary colour at alpha 90 of 255 makes a faint divider.
    painter.setPen(QColor(secondary.red(), secondary.green(), secondary.blue(), 90));
    painter.drawLine(0, y, width(), y);
    y += 1 + kRowSpacing;

    painter.setPen(Qt::NoPen);
    painter.setBrush(red);
    // (line − 5) / 2 centres the dot on the text line; for a line of 13 it sits 4 px down.
    painter.drawEllipse(QRect(0, y + (m.line - kDot) / 2, kDot, kDot));
    x = kDot + kRowSpacing;
    for (auto text : {texts::kPreviewTime, texts::kPreviewPause, texts::kPreviewStop})
        x = drawLabel(painter, x, y, text, secondary);
}

} // namespace kestrova::app
