/*
 * Builds one notice row and paints it on a rounded, translucent orange fill. The row holds a
 * symbol, a wrapping message, an optional action button and a dismiss button. The constructor
 * connects the two buttons to the actionClicked and dismissed signals. setAction changes the
 * action button's text, visibility, enabled state and reason in one call, so a caller can switch a
 * notice between offering its action, disabling it and hiding it.
 */
#include "Kestrova/shell/notice_banner.h"

#include "Kestrova/kit/button_text.h"
#include "Kestrova/kit/ui_icons.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/shell/content_texts.h"
#include "Kestrova/shell/symbol_label.h"
#include "Kestrova/kit/ui_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrova::app {

NoticeBanner::NoticeBanner(std::string_view symbol, QWidget* parent) : QFrame(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    // Aligned to the top so the symbol stays beside the first line when the message wraps onto
    // several lines.
    row->addWidget(symbolLabel(symbol, 16, this), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("noticeMessage"));
    // Plain text, so characters that look like markup in a message are shown as they are.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    column->addWidget(m_message);
    m_action = new QPushButton(this);
    m_action->setObjectName(QStringLiteral("noticeAction"));
    // Stays hidden until setAction is given a non-empty title.
    m_action->hide();
    column->addWidget(m_action, 0, Qt::AlignLeft);
    // The stretch factor of 1 gives the message column all spare width, which keeps the dismiss
    // button at the trailing edge.
    row->addLayout(column, 1);
    m_dismiss = new QToolButton(this);
    m_dismiss->setObjectName(QStringLiteral("noticeDismiss"));
    m_dismiss->setIcon(symbolIcon("xmark"));
    m_dismiss->setAutoRaise(true);
    m_dismiss->setToolTip(uiString(kDismissNoticeTitle));
    m_dismiss->setAccessibleName(uiString(kDismissNoticeTitle));
    row->addWidget(m_dismiss, 0, Qt::AlignTop);
    connect(m_action, &QPushButton::clicked, this, &NoticeBanner::actionClicked);
    connect(m_dismiss, &QToolButton::clicked, this, &NoticeBanner::dismissed);
}

void NoticeBanner::setMessage(const QString& text)
{
    m_message->setText(text);
}

QString NoticeBanner::message() const
{
    return m_message->text();
}

void NoticeBanner::setAction(const QString& title, bool enabled, const QString& disabledReason)
{
    m_action->setText(buttonText(title));
    // Visibility follows the raw title, so an empty title hides the button whatever buttonText
    // makes of it.
    m_action->setVisible(!title.isEmpty());
    m_action->setEnabled(enabled);
    // The reason is cleared whenever the button is enabled, so a button that becomes enabled again
    // does not keep a stale tooltip or accessible description.
    m_action->setToolTip(enabled ? QString() : disabledReason);
    m_action->setAccessibleDescription(enabled ? QString() : disabledReason);
}

void NoticeBanner::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    // The tint is filled before QFrame::paintEvent runs, so anything the frame's style draws lands
    // on top of the 0.15-alpha orange.
    painter.fillPath(shape, withAlpha(QColor(255, 149, 0), 0.15));
    QFrame::paintEvent(event);
}

} // namespace kestrova::app
