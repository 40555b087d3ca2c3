/*
 * A framed drop target with a dashed rounded border. A drag carrying URLs highlights it, and the
 * drop hands its URLs to `onDrop`, whose answer decides whether the drop is accepted or ignored.
 * `setTargeted` holds the highlight state, repaints, and emits `targetedChanged` only on a change.
 * The summary line under the title is plain text set by the owner.
 */
#include "Kestrova/shell/drop_zone.h"

#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/shell/content_texts.h"
#include "Kestrova/shell/symbol_label.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrova::app {

DropZone::DropZone(const LivePreferences& preferences, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("dropZone"));
    setAcceptDrops(true);
    setAccessibleName(uiString(kDropZoneTitle));
    // The minimum height follows the interface scale, from 110 at the base scale.
    followUIScale(this, preferences, [this](double scale) { setMinimumHeight(scaledMetric(110, scale)); });
    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->addStretch(1);
    auto* symbol = symbolLabel("arrow.down.doc", 28, this);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* title = new QLabel(uiString(kDropZoneTitle), this);
    applyTextColor(title, UiColor::secondary);
    column->addWidget(title, 0, Qt::AlignHCenter);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("dropSummary"));
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    m_summary->setAlignment(Qt::AlignCenter);
    ScaledFontModifier::apply(m_summary, {.size = 10}, preferences);
    applyTextColor(m_summary, UiColor::tertiary);
    column->addWidget(m_summary);
    column->addStretch(1);
    scaleSymbols(this, preferences);
}

void DropZone::setSummary(const QString& sentence)
{
    m_summary->setText(sentence);
}

void DropZone::setTargeted(bool targeted)
{
    // An unchanged state neither repaints nor emits, so listeners see only real transitions.
    if (m_targeted == targeted)
        return;
    m_targeted = targeted;
    update();
    emit targetedChanged(targeted);
}

void DropZone::dragEnterEvent(QDragEnterEvent* event)
{
    // Drags without URLs are not accepted, so they never highlight the zone or reach the drop
    // handler.
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        setTargeted(true);
    }
}

void DropZone::dragLeaveEvent(QDragLeaveEvent* event)
{
    setTargeted(false);
    QFrame::dragLeaveEvent(event);
}

void DropZone::dropEvent(QDropEvent* event)
{
    // The highlight goes first, even for drops that end up refused.
    setTargeted(false);
    if (!event->mimeData()->hasUrls())
        return;
    const QList<QUrl> dropped = event->mimeData()->urls();
    const std::vector<QUrl> urls(dropped.begin(), dropped.end());
    // With no `onDrop` set, every drop is ignored.
    if (onDrop && onDrop(urls))
        event->acceptProposedAction();
    else
        event->ignore();
}

void DropZone::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double width = m_targeted ? 2 : 1;
    // The rectangle is inset by half the pen width so the whole stroke stays inside the widget. A
    // 2-pixel targeted border is inset by 1.
    const QRectF bounds = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 10, 10);
    const QColor accent = uiColor(UiColor::accent, palette());
    if (m_targeted)
        painter.fillPath(shape, withAlpha(accent, 0.08));
    QPen pen(m_targeted ? accent : withAlpha(uiColor(UiColor::secondary, palette()), 0.4), width);
    // Qt measures dash lengths in pen widths, so dividing by the width keeps dashes and gaps at 6
    // pixels. At width 2 the pattern is {3, 3}.
    pen.setDashPattern({6 / width, 6 / width});
    painter.setPen(pen);
    painter.drawPath(shape);
}

} // namespace kestrova::app
