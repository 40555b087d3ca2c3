/*
 * Stacks a control above a small caption holding its help note, and sets the same note as the
 * control's tooltip. The control is reparented into the row, so its creator hands ownership over.
 */
#include "Kestrova/presets/settings/help_row.h"

#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kestrova::app {

HelpRow::HelpRow(const QString& note, QWidget* content, const LivePreferences& preferences, QWidget* parent)
    : QWidget(parent), m_content(content)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(3);
    content->setParent(this);
    content->setToolTip(note);
    column->addWidget(content, 0, Qt::AlignLeft);
    // Plain text and word wrap let a note of any length show literally, so the row grows in height
    // rather than width.
    m_note = new QLabel(note, this);
    m_note->setObjectName(QStringLiteral("helpNote"));
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    m_note->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    ScaledFontModifier::apply(m_note, {.size = 10}, preferences);
    applyTextColor(m_note, UiColor::secondary);
    column->addWidget(m_note);
}

} // namespace kestrova::app
