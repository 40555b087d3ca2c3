/*
 * Draws the trim bar and keeps its two handle times in seconds. Each TrimHandle child is only a
 * focusable painted marker that forwards Left and Right to TrimBar::nudge; the bar receives all
 * mouse events and picks the nearer handle to drag. Moves from the mouse or keys go through
 * moveHandle, which snaps to frames, keeps the start at least a frame before the end, repositions
 * both children through placeHandles and emits handlesMoved. setTimeline and setHandles place the
 * handles without emitting.
 */
#include "Kestrova/trim/trim_bar.h"

#include "Kestrova/kit/ui_string.h"
#include "Kestrova/trim/preview_texts.h"
#include "Kestrova/trim/trim_handle_accessible.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kestrova::app {

namespace {

constexpr int kHandleWidth = 12;
constexpr int kBarHeight = 36;

// One handle: focusable for the keyboard; the bar takes its mouse events.
class TrimHandle final : public QWidget {
public:
    TrimHandle(TrimBar* bar, std::string_view name)
        : QWidget(bar)
        , m_bar(bar)
    {
        setAccessibleName(uiString(name));
        setFocusPolicy(Qt::StrongFocus);
        // Clicks on a handle fall through to the bar, which does the picking and dragging itself.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(kHandleWidth, kBarHeight);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
            // Left steps one frame earlier, Right one frame later.
            m_bar->nudge(this, event->key() == Qt::Key_Left ? -1 : 1);
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override
    {
        // Repaints so the focus outline drawn in paintEvent appears or disappears.
        update();
        QWidget::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        update();
        QWidget::focusOutEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(255, 196, 0));
        painter.setPen(hasFocus() ? QPen(palette().color(QPalette::Highlight), 2) : QPen(QColor(120, 90, 0)));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }

private:
    TrimBar* m_bar;
};

} // namespace

TrimBar::TrimBar(QWidget* parent)
    : QWidget(parent)
{
    // Before the handles exist: nothing may read them as plain widgets first.
    makeTrimHandlesAccessible(this);
    m_startHandle = new TrimHandle(this, kTrimStartHandleName);
    m_endHandle = new TrimHandle(this, kTrimEndHandleName);
    setAccessibleName(uiString(kTrimBarName));
    setMinimumHeight(kBarHeight);
    setFocusPolicy(Qt::NoFocus);
    // Tab moves from the start handle to the end handle.
    setTabOrder(m_startHandle, m_endHandle);
}

QSize TrimBar::sizeHint() const
{
    return {600, kBarHeight};
}

QSize TrimBar::minimumSizeHint() const
{
    // Leaves room for the track to show at least a few handle widths.
    return {4 * kHandleWidth, kBarHeight};
}

void TrimBar::setTimeline(double durationSeconds, double frameSeconds)
{
    // A non-finite or non-positive duration becomes 0, which puts both handles at the left edge; a
    // bad frame length falls back to 1/25 s.
    m_duration = std::isfinite(durationSeconds) && durationSeconds > 0 ? durationSeconds : 0;
    m_frame = std::isfinite(frameSeconds) && frameSeconds > 0 ? frameSeconds : 1.0 / 25;
    m_lower = 0;
    m_upper = m_duration;
    placeHandles();
}

double TrimBar::snapped(double seconds) const
{
    // Example: with a 0.04 s frame, 1.23 s gives round(30.75) = 31 frames, so 1.24 s, then clamped
    // into [0, duration].
    const double frames = std::round(seconds / m_frame);
    return std::clamp(frames * m_frame, 0.0, m_duration);
}

void TrimBar::setHandles(double lower, double upper)
{
    m_lower = snapped(lower);
    // An upper at or past the end stays exactly on the end, which need not be a frame boundary.
    m_upper = std::isfinite(upper) && upper >= m_duration ? m_duration : snapped(upper);
    // If both sides snap within half a frame of each other, the start is pushed one frame back,
    // but not below 0.
    if (m_upper - m_lower < m_frame / 2)
        m_lower = std::max(0.0, m_upper - m_frame);
    placeHandles();
}

int TrimBar::xForTime(double seconds) const
{
    // The handle centre travels from half a handle in from the left to half a handle in from the
    // right; the minimum span of 1 avoids dividing by zero. Example: width 612, duration 10 s, 2.5
    // s gives 6 + round(0.25 × 600) = 156.
    const int span = std::max(1, width() - kHandleWidth);
    const double share = m_duration > 0 ? seconds / m_duration : 0;
    return kHandleWidth / 2 + static_cast<int>(std::lround(share * span));
}

double TrimBar::timeForX(int x) const
{
    const int span = std::max(1, width() - kHandleWidth);
    // Clicks beyond either end of the track map to 0 or the full duration.
    return std::clamp(static_cast<double>(x - kHandleWidth / 2) / span, 0.0, 1.0) * m_duration;
}

void TrimBar::moveHandle(QWidget* handle, double seconds)
{
    // The end handle may sit on the very end even when that is no frame boundary.
    const double at = handle == m_endHandle && seconds >= m_duration - m_frame / 2 ? m_duration : snapped(seconds);
    if (handle == m_startHandle)
        m_lower = std::clamp(at, 0.0, std::max(0.0, m_upper - m_frame));
    else
        m_upper = std::clamp(at, std::min(m_duration, m_lower + m_frame), m_duration);
    placeHandles();
    emit handlesMoved(m_lower, m_upper, handle == m_startHandle ? m_lower : m_upper);
}

void TrimBar::nudge(QWidget* handle, int frames)
{
    const double from = handle == m_startHandle ? m_lower : m_upper;
    // Snapping first makes each key press step from a frame boundary. Example: duration 10.01 s,
    // frame 0.04 s, end on 10.01, Left gives 10.00 − 0.04 = 9.96.
    moveHandle(handle, snapped(from) + frames * m_frame);
}

void TrimBar::placeHandles()
{
    // Each child is offset so its centre sits on the handle's time.
    m_startHandle->move(xForTime(m_lower) - kHandleWidth / 2, 0);
    m_endHandle->move(xForTime(m_upper) - kHandleWidth / 2, 0);
    update();
}

void TrimBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Handle positions depend on the width, so they must be recomputed after a resize.
    placeHandles();
}

void TrimBar::mousePressEvent(QMouseEvent* event)
{
    const int x = event->position().toPoint().x();
    const int toStart = std::abs(x - xForTime(m_lower));
    const int toEnd = std::abs(x - xForTime(m_upper));
    // Handles that overlap: the side of the click decides.
    m_dragged = toStart < toEnd || (toStart == toEnd && x < xForTime(m_lower)) ? m_startHandle : m_endHandle;
    // Focus goes to the picked handle, so the arrow keys nudge it afterwards.
    m_dragged->setFocus(Qt::MouseFocusReason);
    // A press jumps the nearer handle straight to the click.
    moveHandle(m_dragged, timeForX(x));
    event->accept();
}

void TrimBar::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragged)
        moveHandle(m_dragged, timeForX(event->position().toPoint().x()));
    event->accept();
}

void TrimBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_dragged)
        moveHandle(m_dragged, timeForX(event->position().toPoint().x()));
    // A move event without a press before it drags nothing.
    m_dragged = nullptr;
    event->accept();
}

void TrimBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The track fills the middle third of the bar's height, inset by half a handle on each side.
    const QRect track(kHandleWidth / 2, height() / 3, width() - kHandleWidth, height() / 3);
    painter.fillRect(track, palette().color(QPalette::Mid));
    // The kept range is shaded between the handles and edged with lines along its top and bottom.
    const QRect kept(QPoint(xForTime(m_lower), 2), QPoint(xForTime(m_upper), height() - 3));
    painter.fillRect(kept, QColor(255, 196, 0, 70));
    painter.setPen(QPen(QColor(255, 196, 0), 2));
    painter.drawLine(kept.topLeft(), kept.topRight());
    painter.drawLine(kept.bottomLeft(), kept.bottomRight());
}

} // namespace kestrova::app
