// The trim handles: a bar over the source's length with a start and an end handle, dragged
// with the mouse or nudged one frame with the arrow keys while one has focus. Handle times
// always fall on frames. GUI thread only.
#pragma once

#include <QWidget>

namespace kestrova::app {

class TrimBar final : public QWidget {
    Q_OBJECT

public:
    explicit TrimBar(QWidget* parent = nullptr);

    // The length in seconds and one frame's length; the handles go to the whole length.
    void setTimeline(double durationSeconds, double frameSeconds);
    // Places the handles (snapped to frames, kept at least a frame apart).
    void setHandles(double lower, double upper);

    double lower() const { return m_lower; }
    double upper() const { return m_upper; }
    double duration() const { return m_duration; }
    double frameSeconds() const { return m_frame; }
    QWidget* startHandle() const { return m_startHandle; }
    QWidget* endHandle() const { return m_endHandle; }
    // Where the bar draws `seconds`, in its own coordinates.
    int xForTime(double seconds) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Moves a handle by `frames` frames.
    void nudge(QWidget* handle, int frames);

signals:
    // A handle moved; `moved` is the time of the one that did.
    void handlesMoved(double lower, double upper, double moved);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double timeForX(int x) const;
    double snapped(double seconds) const;
    void moveHandle(QWidget* handle, double seconds);
    void placeHandles();

    double m_duration = 0;
    double m_frame = 1.0 / 25;
    double m_lower = 0;
    double m_upper = 0;
    QWidget* m_startHandle = nullptr;
    QWidget* m_endHandle = nullptr;
    QWidget* m_dragged = nullptr;
};

} // namespace kestrova::app
