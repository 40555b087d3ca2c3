/*
 * A rounded, tinted frame that holds a word-wrapped summary label and a fixed-size Options button,
 * whose click is forwarded as openOptions. setValues fills the label and its price tooltip, and
 * enables or disables the button, giving a reason only while it is disabled. paintEvent fills the
 * rounded background and then lets the frame paint on top.
 */
#include "Kestrova/shell/transcription_run_options_summary.h"

#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/shell/content_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace kestrova::app {

TranscriptionRunOptionsSummary::TranscriptionRunOptionsSummary(const LivePreferences& preferences, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("runOptionsSummary"));
    auto* row = new QHBoxLayout(this);
    // Margins and spacing are plain pixels and do not follow the interface scale; only the label's
    // font does.
    row->setContentsMargins(10, 10, 10, 10);
    m_summary = new QLabel(this);
    // Plain text, so a summary is never read as rich text.
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    ScaledFontModifier::apply(m_summary, {.size = 12}, preferences);
    // Stretch 1 lets the label take all spare width and wrap, while the button keeps its natural
    // size.
    row->addWidget(m_summary, 1, Qt::AlignTop);
    row->addSpacing(8);
    m_options = new QPushButton(uiString(kTranscriptionOptionsTitle), this);
    m_options->setAccessibleName(uiString(kTranscriptionOptionsName));
    m_options->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(m_options, 0, Qt::AlignTop);
    connect(m_options, &QPushButton::clicked, this, &TranscriptionRunOptionsSummary::openOptions);
}

void TranscriptionRunOptionsSummary::setValues(const QString& summary, const QString& priceDetails,
                                               bool canOpenOptions)
{
    m_summary->setText(summary);
    m_summary->setToolTip(priceDetails);
    m_options->setEnabled(canOpenOptions);
    // An empty reason clears the tooltip and accessible description left over from an earlier
    // disabled state.
    const QString reason = canOpenOptions ? QString() : uiString(kTranscriptionUnavailableText);
    m_options->setToolTip(reason);
    m_options->setAccessibleDescription(reason);
}

void TranscriptionRunOptionsSummary::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    // The tertiary colour at alpha 0.4 × 0.5 = 0.2, taken from the current palette, in a rect with
    // 8-pixel corners.
    painter.fillPath(shape, withAlpha(uiColor(UiColor::tertiary, palette()), 0.4 * 0.5));
    // Called after the fill, so the frame's own drawing lies over the background.
    QFrame::paintEvent(event);
}

} // namespace kestrova::app
