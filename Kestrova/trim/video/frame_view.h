// The preview's picture: the newest decoded picture of a feed, fitted into the widget.
// Frames go from the thread that delivers them straight to a converter thread the view owns,
// which fits only the newest waiting frame (older ones are dropped unconverted); the GUI thread
// paints a ready picture and never converts one, the first included.
#pragma once

#include "Kestrova/trim/video/video_picture.h"

#include <QImage>
#include <QWidget>

#include <memory>

namespace kestrova::app {

// GUI thread only (the feed may deliver its pictures on any thread).
class FrameView final : public QWidget {
    Q_OBJECT

public:
    // Steady-clock nanoseconds at which the last painted frame went through each stage.
    struct Timing {
        qint64 received = 0;  // the feed delivered it
        qint64 converting = 0; // the converter took it
        qint64 converted = 0;
        qint64 accepted = 0; // back on the GUI thread
        qint64 painted = 0;
    };

    explicit FrameView(QWidget* parent = nullptr);
    ~FrameView() override;

    // Shows the pictures of `feed` (none for null); the feed must outlive the view or be replaced first.
    void setPictureFeed(PictureFeed* feed);
    // The newest frame as a picture at its own size; null before the first. Waits for the
    // converter thread, which converts it.
    QImage currentImage() const;
    // Frames received from the feed so far; the newest one is frame number receivedFrames().
    quint64 receivedFrames() const;
    // The number of the frame the last paint showed; 0 before any.
    quint64 paintedFrame() const { return m_paintedFrame; }
    // How long the last paint that showed a new frame took on the GUI thread.
    double lastPaintMilliseconds() const { return m_lastPaintMilliseconds; }
    const Timing& lastTiming() const { return m_lastTiming; }

    QSize sizeHint() const override { return {640, 360}; }

signals:
    // A paint showed a frame not shown before.
    void framePainted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Converter;
    struct Fitted;

    void sendBounds();
    void accept(const Fitted& fitted);
    // Holds `fitted` as the picture to paint when it is newer than the one held.
    bool take(const Fitted& fitted);

    quint64 m_acceptedJob = 0;
    // A frame handed over on this thread before any picture was shown: the next paint waits
    // for it, as the caller gave it synchronously.
    quint64 m_handedOverFirst = 0;
    QImage m_ready; // the newest fitted frame, made for m_readyBounds (device pixels)
    QSize m_readyBounds;
    quint64 m_readyFrame = 0;
    Timing m_readyTiming;
    quint64 m_paintedFrame = 0;
    double m_lastPaintMilliseconds = 0;
    Timing m_lastTiming;
    QMetaObject::Connection m_connection;
    std::shared_ptr<Converter> m_converter; // its thread is stopped and joined by ~FrameView
};

} // namespace kestrova::app
