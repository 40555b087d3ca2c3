/*
 * Shows a read-only path in a frameless text edit that wraps anywhere and reports
 * height-for-width, so layouts give it the rows its wrapped lines need. Its preferred width is the
 * text's own width, capped at 80 average characters. Its height is measured on a cloned document
 * at that width. Its minimum is one widest character by one line.
 */
#include "Kestrova/kit/wrapping_path_text.h"

#include <QFontMetrics>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kestrova::app {

namespace {

// As wide as a label's text grows before it wraps, in average characters.
constexpr int kPreferredCharacters = 80;

} // namespace

WrappingPathText::WrappingPathText(QWidget* parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Strong focus makes it a Tab stop, and the next line makes Tab move the focus instead of
    // typing into it.
    setFocusPolicy(Qt::StrongFocus);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // No document margin, so the measured height is the text lines alone.
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width in the policy makes layouts ask heightForWidth for each width they offer.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappingPathText::setText(const QString& text)
{
    // The same text again causes no relayout.
    if (text == toPlainText())
        return;
    setPlainText(text);
    // Tells the layout that the size hints changed with the new text.
    updateGeometry();
}

int WrappingPathText::heightForWidth(int width) const
{
    // Laid out on a copy: the shown document keeps the width it is shown at.
    const std::unique_ptr<QTextDocument> copy(document()->clone());
    const int frame = 2 * frameWidth();
    // At least 1 wide, so a width below the frame still lays out.
    copy->setTextWidth(std::max(1, width - frame));
    // Rounded up so a fractional last line is not clipped: 37.2 becomes 38, plus the frame.
    return static_cast<int>(std::ceil(copy->size().height())) + frame;
}

QSize WrappingPathText::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int width = std::min(metrics.horizontalAdvance(toPlainText()) + 1,
                               kPreferredCharacters * metrics.averageCharWidth()) + 2 * frameWidth();
    return {width, heightForWidth(width)};
}

QSize WrappingPathText::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.maxWidth() + 2 * frameWidth(), metrics.lineSpacing() + 2 * frameWidth()};
}

} // namespace kestrova::app
