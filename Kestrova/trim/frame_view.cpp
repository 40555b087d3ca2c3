#include "Kestrova/trim/frame_view.h"

#include "Kestrova/trim/preview_texts.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QVideoSink>

namespace kestrova::app {

FrameView::FrameView(QWidget* parent)
    : QWidget(parent)
{
    setAccessibleName(QString::fromUtf8(kPictureName.data(), static_cast<qsizetype>(kPictureName.size())));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 90);
}

void FrameView::setVideoSink(QVideoSink* sink)
{
    disconnect(m_connection);
    if (!sink)
        return;
    m_connection = connect(sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        m_frame = frame;
        m_imageStale = true;
        ++m_received;
        update();
    });
}

QImage FrameView::currentImage() const
{
    if (m_imageStale) {
        m_image = m_frame.isValid() ? m_frame.toImage() : QImage();
        m_imageStale = false;
    }
    return m_image;
}

void FrameView::paintEvent(QPaintEvent*)
{
    QElapsedTimer clock;
    clock.start();
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const bool fresh = m_imageStale;
    const QImage image = currentImage();
    if (image.isNull())
        return;
    QSize fitted = image.size().scaled(size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), fitted);
    target.moveCenter(rect().center());
    painter.drawImage(target, image);
    if (fresh) {
        m_lastPaintMilliseconds = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        emit framePainted();
    }
}

} // namespace kestrova::app
