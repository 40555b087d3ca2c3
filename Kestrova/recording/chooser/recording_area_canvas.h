// The dimmed display of the area selector, on which the mouse draws, moves and resizes the
// rectangle by its corners. It repaints only the parts a change touches, so a 4K display is
// not dimmed again at every mouse move. GUI thread.
#pragma once

#include "Kestrova/recording/chooser/recording_area_selection.h"

#include "kestrova_base/log/logger.h"

#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace kestrova::app {

// The four corner squares that react to the mouse, top-left, top-right, bottom-left,
// bottom-right; none for an empty or non-finite rectangle.
std::optional<std::array<QRectF, 4>> recordingAreaHandles(const QRectF& rect);
// The side of the drawn corner handles of a visible rectangle.
double recordingAreaHandleSide(const QRectF& visible);

// One screen's picture and where the screen lies on the desktop.
struct RecordingScreenPicture {
    QRect geometry;
    QPixmap picture;
};

// Whether the desktop draws translucent windows over what lies beneath: a Wayland compositor
// always does; on X11 only while a compositing manager holds the screen's _NET_WM_CM_S
// selection.
bool recordingDesktopComposites();
// A still picture of every screen, as it looks now.
std::vector<RecordingScreenPicture> recordingScreenPictures();
// What takes that picture; tests give their own.
using RecordingScreenPictures = std::function<std::vector<RecordingScreenPicture>()>;

class RecordingAreaCanvas final : public QWidget {
    Q_OBJECT
public:
    RecordingAreaCanvas(RecordingAreaSelection& selection, base::Logger logger, QWidget* parent = nullptr);

    // What is inside the canvas of the selection's rectangle; empty when nothing is.
    QRectF visibleRect() const;
    // What is painted again after the rectangle went from `previous` to `current`: the two
    // outlines with their handles and what changed between them, never the unchanged inside.
    QRegion dirtyRegion(const RecordingRect& previous, const RecordingRect& current) const;
    // Drawn beneath the dimming where the desktop would show an opaque black instead of what
    // lies beneath a translucent window; none: the canvas is translucent.
    void setStillPicture(std::vector<RecordingScreenPicture> pictures);
    bool hasStillPicture() const { return !m_still.empty(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void drag(QPointF position);
    void release();
    void updateCursor(QPointF position);
    void drawStillPicture(QPainter& painter) const;

    RecordingAreaSelection& m_selection;
    base::Logger m_logger;
    bool m_pressed = false;
    QPointF m_anchor;
    RecordingRect m_original;
    bool m_moving = false;
    bool m_hasDragged = false;
    std::optional<QPointF> m_corner; // the fixed opposite corner while a handle is dragged
    std::vector<RecordingScreenPicture> m_still;
};

} // namespace kestrova::app
