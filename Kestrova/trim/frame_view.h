// The preview's picture: the newest decoded frame of a video sink, scaled into the widget.
// Frames that arrive between two paints are dropped unconverted. GUI thread only.
#pragma once

#include <QImage>
#include <QVideoFrame>
#include <QWidget>

class QVideoSink;

namespace kestrova::app {

class FrameView final : public QWidget {
    Q_OBJECT

public:
    explicit FrameView(QWidget* parent = nullptr);

    void setVideoSink(QVideoSink* sink);
    // The newest frame as a picture; null before the first.
    QImage currentImage() const;
    // Frames received from the sink so far.
    quint64 receivedFrames() const { return m_received; }
    // How long the last paint that showed a new frame took, conversion included.
    double lastPaintMilliseconds() const { return m_lastPaintMilliseconds; }

    QSize sizeHint() const override { return {640, 360}; }

signals:
    // A paint showed a frame not shown before.
    void framePainted();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVideoFrame m_frame;
    mutable QImage m_image;
    mutable bool m_imageStale = false;
    quint64 m_received = 0;
    double m_lastPaintMilliseconds = 0;
    QMetaObject::Connection m_connection;
};

} // namespace kestrova::app
