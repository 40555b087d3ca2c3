/*
 * Draws and edits the recording area held by a RecordingAreaSelection. The canvas dims everything,
 * shows the area clear (or the frozen screen picture inside it), outlines it in red and marks four
 * corner handles. A press picks the gesture: a handle resizes around the opposite corner, the
 * area's inside moves it, anywhere else draws a new one. Moves apply the gesture through the
 * selection, and the release rolls back a too-small result and logs it. Selection changes return
 * through the changed signal and repaint only the margin around the old and new rectangles. Free
 * helpers give the handle squares, the drawn handle size, whether the desktop composites, and
 * per-screen pictures.
 */
#include "Kestrova/recording/chooser/recording_area_canvas.h"

#include "Kestrova/recording/capture/x11_connection.h"
#include "Kestrova/recording/recording_geometry.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>

#include <cmath>
#include <string>

namespace kestrova::app {

namespace {

// The pointer must travel 3 pixels from the press before a gesture starts, so a plain click leaves
// the selection as it was.
constexpr double kDragThreshold = 3;
// Cap on the half side of a handle's hit square.
constexpr double kMaximumHandleReach = 14;
// Cap on the drawn handle's side, kept apart from the hit area.
constexpr double kMaximumDrawnHandle = 16;
constexpr double kStrokeWidth = 3;
// Beyond the rectangle: half a drawn handle, its outline and the red stroke's outer half.
constexpr int kPaintMargin = 12;

QRectF toQt(const RecordingRect& rect)
{
    return {rect.x, rect.y, rect.width, rect.height};
}

bool isFinite(const QRectF& rect)
{
    return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width()) && std::isfinite(rect.height());
}

// The intersection, or an empty rectangle when the two do not overlap or a number is not finite.
QRectF clipped(const QRectF& rect, const QRectF& bounds)
{
    // A non-finite or non-positive rectangle becomes the default empty one before intersecting.
    if (!isFinite(rect) || rect.width() <= 0 || rect.height() <= 0)
        return {};
    return rect.intersected(bounds);
}

// Handle indices follow recordingAreaHandles: 0 top-left, 1 top-right, 2 bottom-left, 3
// bottom-right; the fixed point for a resize is the diagonally opposite corner.
QPointF oppositeCorner(const QRectF& rect, int handle)
{
    switch (handle) {
    case 0: return rect.bottomRight();
    case 1: return rect.bottomLeft();
    case 2: return rect.topRight();
    default: return rect.topLeft();
    }
}

} // namespace

// Hit squares are centred on each corner with half side s = min(shorter side / 3, 14): a 30 × 90
// area gives s = 10 and 20 × 20 squares, a 300 × 200 area gives s = 14.
std::optional<std::array<QRectF, 4>> recordingAreaHandles(const QRectF& rect)
{
    if (rect.isNull() || !std::isfinite(rect.width()) || !std::isfinite(rect.height()) || rect.width() <= 0
        || rect.height() <= 0)
        return std::nullopt;
    const double s = std::min(std::min(rect.width(), rect.height()) / 3, kMaximumHandleReach);
    auto square = [s](QPointF centre) { return QRectF(centre.x() - s, centre.y() - s, 2 * s, 2 * s); };
    return std::array<QRectF, 4>{square(rect.topLeft()), square(rect.topRight()), square(rect.bottomLeft()),
                                 square(rect.bottomRight())};
}

// Half the shorter visible side, capped at 16: a 20 × 100 area gives 10.
double recordingAreaHandleSide(const QRectF& visible)
{
    return std::min(std::min(visible.width(), visible.height()) * 0.5, kMaximumDrawnHandle);
}

RecordingAreaCanvas::RecordingAreaCanvas(RecordingAreaSelection& selection, base::Logger logger, QWidget* parent)
    : QWidget(parent), m_selection(selection), m_logger(std::move(logger))
{
    setObjectName(QStringLiteral("recording.area.canvas"));
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    // Only the region around the old and new rectangles is repainted, not the whole canvas.
    connect(&m_selection, &RecordingAreaSelection::changed, this,
            [this](const RecordingRect& previous, const RecordingRect& current) { update(dirtyRegion(previous, current)); });
}

QRectF RecordingAreaCanvas::visibleRect() const
{
    // Empty when the selection lies off the canvas or is degenerate.
    return clipped(toQt(m_selection.rect()), QRectF(rect()));
}

// Example: a 100 × 100 area moved from (0,0) to (10,0) marks both rectangles grown by 12, then
// removes the shared part (10,0,90,100) shrunk by 12, i.e. (22,12,66,76), and finally clips to the
// widget.
QRegion RecordingAreaCanvas::dirtyRegion(const RecordingRect& previous, const RecordingRect& current) const
{
    const QRectF bounds(rect());
    const QRectF before = clipped(toQt(previous), bounds);
    const QRectF after = clipped(toQt(current), bounds);
    auto grown = [](const QRectF& area) {
        return area.isEmpty() ? QRect() : area.toAlignedRect().adjusted(-kPaintMargin, -kPaintMargin, kPaintMargin, kPaintMargin);
    };
    QRegion dirty = QRegion(grown(before)) + QRegion(grown(after));
    // Inside both the old and the new rectangle, away from either outline, nothing changes.
    const QRect kept = before.intersected(after).toAlignedRect().adjusted(kPaintMargin, kPaintMargin, -kPaintMargin,
                                                                          -kPaintMargin);
    // isValid fails when the overlap is under 24 pixels on a side and the shrink turns it inside
    // out; nothing is removed then.
    if (kept.isValid() && !before.intersected(after).isEmpty())
        dirty -= QRegion(kept);
    return dirty & QRegion(rect());
}

bool recordingDesktopComposites()
{
    // Off X11, or when no connection opens, the desktop is taken to composite.
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        return true;
    auto connection = X11Connection::open();
    if (!connection)
        return true;
    // The selection is per screen: _NET_WM_CM_S followed by the screen's number.
    int number = 0;
    // The screen's number is the index of the root matching the connection's; with no match it
    // ends as the screen count.
    for (auto roots = xcb_setup_roots_iterator(xcb_get_setup((*connection)->get())); roots.rem; xcb_screen_next(&roots), ++number)
        if (roots.data->root == (*connection)->root())
            break;
    const xcb_atom_t selection = (*connection)->atom("_NET_WM_CM_S" + std::to_string(number));
    if (selection == XCB_ATOM_NONE)
        return false;
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply((*connection)->get(), xcb_get_selection_owner((*connection)->get(), selection), nullptr));
    // The desktop composites only while some client owns that selection.
    return owner && owner->owner != XCB_NONE;
}

std::vector<RecordingScreenPicture> recordingScreenPictures()
{
    std::vector<RecordingScreenPicture> pictures;
    // grabWindow(0) grabs each screen's whole desktop; its geometry is in global coordinates,
    // which drawStillPicture converts to the widget's.
    for (QScreen* screen : QGuiApplication::screens())
        pictures.push_back({screen->geometry(), screen->grabWindow(0)});
    return pictures;
}

void RecordingAreaCanvas::setStillPicture(std::vector<RecordingScreenPicture> pictures)
{
    m_still = std::move(pictures);
    update();
}

void RecordingAreaCanvas::drawStillPicture(QPainter& painter) const
{
    // Subtracting the widget's global origin turns global screen positions into widget
    // coordinates.
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    for (const RecordingScreenPicture& screen : m_still)
        painter.drawPixmap(screen.geometry.topLeft() - origin, screen.picture);
}

void RecordingAreaCanvas::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setClipRegion(event->region());
    if (!m_still.empty()) {
        // Source mode writes the pixels with their alpha, so the black fill makes the backdrop
        // opaque under the picture.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(event->rect(), Qt::black);
        drawStillPicture(painter);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // The dim layer: alpha 77 of 255 is about 30 % black over every repainted part.
    for (const QRect& part : event->region())
        painter.fillRect(part, QColor(0, 0, 0, 77));
    const QRectF visible = visibleRect();
    if (visible.isEmpty())
        return;
    // Source mode replaces the dim inside the area instead of blending over it.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (!m_still.empty()) {
        // The picture itself inside the rectangle, as the display looked.
        painter.save();
        painter.setClipRect(visible, Qt::IntersectClip);
        drawStillPicture(painter);
        painter.restore();
    } else {
        // Nearly clear but not fully, so the area still takes the mouse.
        painter.fillRect(visible, QColor(0, 0, 0, 3));
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 59, 48), kStrokeWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(visible);
    const double side = recordingAreaHandleSide(visible);
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(Qt::white);
    for (const QPointF corner : {visible.topLeft(), visible.topRight(), visible.bottomLeft(), visible.bottomRight()})
        painter.drawRoundedRect(QRectF(corner.x() - side / 2, corner.y() - side / 2, side, side), 3, 3);
}

void RecordingAreaCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_anchor = event->position();
    m_original = m_selection.rect();
    m_hasDragged = false;
    m_corner.reset();
    m_moving = false;
    const QRectF visible = visibleRect();
    // Handles are tested before the body, so pressing a corner square resizes even where it
    // overlaps the area.
    if (const auto handles = recordingAreaHandles(visible)) {
        for (int handle = 0; handle < 4; ++handle) {
            if ((*handles)[handle].contains(m_anchor)) {
                m_corner = oppositeCorner(visible, handle);
                return;
            }
        }
    }
    // A press outside both leaves m_corner empty and m_moving false, so dragging draws a new
    // rectangle from the anchor.
    m_moving = visible.contains(m_anchor);
    if (m_moving)
        setCursor(Qt::ClosedHandCursor);
}

void RecordingAreaCanvas::mouseMoveEvent(QMouseEvent* event)
{
    // Without a held button, moves only update the cursor shape.
    if (m_pressed && (event->buttons() & Qt::LeftButton))
        drag(event->position());
    else if (!m_pressed)
        updateCursor(event->position());
}

void RecordingAreaCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    release();
    updateCursor(event->position());
}

void RecordingAreaCanvas::drag(QPointF position)
{
    // The pointer is clamped to the widget so no gesture can carry the area off the canvas.
    const QPointF p(std::clamp(position.x(), 0.0, static_cast<double>(width())),
                    std::clamp(position.y(), 0.0, static_cast<double>(height())));
    if (!m_hasDragged && std::hypot(p.x() - m_anchor.x(), p.y() - m_anchor.y()) < kDragThreshold)
        return;
    m_hasDragged = true;
    if (m_moving) {
        const QRectF v = clipped(toQt(m_original), QRectF(rect()));
        // New left is the pointer's offset from the anchor added to the original left, clamped to
        // [0, width − area width]. With width 800, area width 200 at 100, anchor 150 and pointer
        // 800: 750, clamped to 600.
        const double x = std::min(std::max(p.x() + v.left() - m_anchor.x(), 0.0), std::max(width() - v.width(), 0.0));
        const double y = std::min(std::max(p.y() + v.top() - m_anchor.y(), 0.0), std::max(height() - v.height(), 0.0));
        m_selection.setRect({x, y, v.width(), v.height()});
        return;
    }
    // Resize and draw span the fixed point and the pointer; min and abs normalise it, so dragging
    // past the fixed point flips the rectangle.
    const QPointF o = m_corner.value_or(m_anchor);
    m_selection.setRect({std::min(o.x(), p.x()), std::min(o.y(), p.y()), std::abs(p.x() - o.x()), std::abs(p.y() - o.y())});
}

void RecordingAreaCanvas::release()
{
    std::string kind = "click";
    std::string outcome = "unchanged";
    if (m_hasDragged) {
        const RecordingRect& rect = m_selection.rect();
        // Either side under kMinimumRecordingAreaSide restores the rectangle from before the
        // press.
        const bool tooSmall = rect.width < kMinimumRecordingAreaSide || rect.height < kMinimumRecordingAreaSide;
        if (tooSmall)
            m_selection.setRect(m_original);
        outcome = tooSmall ? "rolledBack" : "applied";
        // A resize is reported when a handle was pressed, a move when the inside was, otherwise a
        // draw.
        kind = m_corner ? "resize" : m_moving ? "move" : "draw";
    }
    const RecordingRect& rect = m_selection.rect();
    m_logger.log("area gesture: kind=%{public}s outcome=%{public}s width=%{public}f height=%{public}f "
                 "canvasWidth=%{public}f canvasHeight=%{public}f",
                 kind, outcome, rect.width, rect.height, static_cast<double>(width()), static_cast<double>(height()));
}

void RecordingAreaCanvas::updateCursor(QPointF position)
{
    const QRectF visible = visibleRect();
    Qt::CursorShape shape = Qt::CrossCursor;
    if (!visible.isEmpty()) {
        if (visible.contains(position))
            shape = Qt::OpenHandCursor;
        if (const auto handles = recordingAreaHandles(visible)) {
            // Later squares are added last and so lie on top where they overlap.
            constexpr Qt::CursorShape kHandleCursors[] = {Qt::SizeFDiagCursor, Qt::SizeBDiagCursor, Qt::SizeBDiagCursor,
                                                          Qt::SizeFDiagCursor};
            for (int handle = 0; handle < 4; ++handle) {
                if ((*handles)[handle].contains(position))
                    shape = kHandleCursors[handle];
            }
        }
    }
    // The cursor is only set when its shape actually changes.
    if (cursor().shape() != shape)
        setCursor(shape);
}

} // namespace kestrova::app
