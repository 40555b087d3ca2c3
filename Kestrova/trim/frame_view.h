// The preview's picture: the newest decoded frame of a video sink, scaled into the widget.
// Frames after the first are converted and scaled on a thread the view owns; only the newest
// waiting frame is converted (older ones are dropped unconverted) and the GUI thread paints a
// ready picture.
#pragma once

#include <QImage>
#include <QVideoFrame>
#include <QWidget>

#include <memory>

class QVideoSink;

namespace kestrova::app {

class FrameView final : public QWidget {
    Q_OBJECT

public:
    explicit FrameView(QWidget* parent = nullptr);
    ~FrameView() override;

    void setVideoSink(QVideoSink* sink);
    // The newest frame as a picture at its own size; null before the first. Waits for the
    // converter when it has not finished that frame yet.
    QImage currentImage() const;
    // Frames received from the sink so far; the newest one is frame number receivedFrames().
    quint64 receivedFrames() const { return m_received; }
    // The number of the frame the last paint showed; 0 before any.
    quint64 paintedFrame() const { return m_paintedFrame; }
    // How long the last paint that showed a new frame took on the GUI thread.
    double lastPaintMilliseconds() const { return m_lastPaintMilliseconds; }
    // How long the converter thread took to convert and scale that frame.
    double lastConversionMilliseconds() const { return m_lastConversionMilliseconds; }

    QSize sizeHint() const override { return {640, 360}; }

signals:
    // A paint showed a frame not shown before.
    void framePainted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Converter;

    void submit();
    void showFirstFrame();
    void accept(QImage full, QImage scaled, QSize bounds, quint64 frameNumber, quint64 job, double milliseconds);

    QVideoFrame m_frame;
    mutable QImage m_image; // the newest converted frame at its own size
    mutable quint64 m_imageFrame = 0;
    quint64 m_received = 0;
    quint64 m_submittedJob = 0;
    quint64 m_acceptedJob = 0;
    QImage m_ready; // the newest converted frame, fitted into m_readyBounds (device pixels)
    QSize m_readyBounds;
    quint64 m_readyFrame = 0;
    quint64 m_paintedFrame = 0;
    double m_lastPaintMilliseconds = 0;
    double m_readyConversionMilliseconds = 0;
    double m_lastConversionMilliseconds = 0;
    QMetaObject::Connection m_connection;
    std::unique_ptr<Converter> m_converter; // last: its thread stops before the rest goes
};

} // namespace kestrova::app
