#include "Kestrova/trim/frame_view.h"

#include "Kestrova/kit/queued_call.h"
#include "Kestrova/trim/preview_texts.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QVideoSink>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kestrova::app {

// Converts one frame at a time off the GUI thread. A frame submitted while another waits
// replaces it: only the newest is worth converting. Without an RHI (the offscreen platform)
// Qt converts every frame on the CPU, tens of milliseconds for 1080p.
class FrameView::Converter {
public:
    struct Result {
        QImage full;   // the frame at its own size
        QImage scaled; // fitted into the bounds it was asked for; null for empty bounds
        QSize bounds;
        quint64 frame = 0;
        quint64 job = 0;
        double milliseconds = 0;
    };

    explicit Converter(FrameView* view)
        : m_view(view)
        , m_thread([this] { run(); })
    {
    }

    ~Converter()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void submit(QVideoFrame frame, QSize bounds, qreal ratio, quint64 frameNumber, quint64 job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_pending = Job{std::move(frame), bounds, ratio, frameNumber, job};
        }
        m_wake.notify_one();
    }

    // Converts on the calling thread.
    static Result convertNow(QVideoFrame frame, QSize bounds, qreal ratio, quint64 frameNumber, quint64 job)
    {
        Job request{std::move(frame), bounds, ratio, frameNumber, job};
        return convert(request);
    }

    // Blocks until `job` (or a later one) is converted.
    Result waitFor(quint64 job)
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_last.job >= job; });
        return m_last;
    }

private:
    struct Job {
        QVideoFrame frame;
        QSize bounds;
        qreal ratio = 1;
        quint64 frameNumber = 0;
        quint64 job = 0;
    };

    void run()
    {
        warmUp();
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stop || m_pending; });
                if (m_stop)
                    return;
                job = std::move(*m_pending);
                m_pending.reset();
            }
            Result result = convert(job);
            {
                std::lock_guard lock(m_mutex);
                m_last = result;
            }
            m_done.notify_all();
            FrameView* view = m_view;
            postQueued(view, [view, result = std::move(result)] {
                view->accept(result.full, result.scaled, result.bounds, result.frame, result.job, result.milliseconds);
            });
        }
    }

    // Qt sets up its frame conversion once per thread (an offscreen OpenGL context and its
    // renderer, in Qt and the GL driver) and never frees the GUI thread's; sanitized builds keep
    // the leak checker out of what they allocate inside.
    static QImage toImage(const QVideoFrame& frame)
    {
#if defined(__SANITIZE_ADDRESS__)
        __lsan::ScopedDisabler qtsPerThreadSetUp;
#endif
        return frame.toImage();
    }

    // Qt sets up its frame conversion once per thread on the first frame, which can take most of
    // a second when it tries a GL path; done now, it overlaps the player's own start.
    static void warmUp()
    {
        QVideoFrame frame(QVideoFrameFormat(QSize(16, 16), QVideoFrameFormat::Format_YUV420P));
        if (!frame.map(QVideoFrame::WriteOnly))
            return;
        for (int plane = 0; plane < frame.planeCount(); ++plane)
            std::memset(frame.bits(plane), 128, static_cast<std::size_t>(frame.mappedBytes(plane)));
        frame.unmap();
        (void)toImage(frame);
    }

    static Result convert(Job& job)
    {
        QElapsedTimer clock;
        clock.start();
        Result result;
        result.bounds = job.bounds;
        result.frame = job.frameNumber;
        result.job = job.job;
        result.full = job.frame.isValid() ? toImage(job.frame) : QImage();
        job.frame = QVideoFrame(); // the decoder's buffer goes back as soon as it is read
        if (!result.full.isNull() && !job.bounds.isEmpty()) {
            const QSize fitted = result.full.size().scaled(job.bounds, Qt::KeepAspectRatio);
            // Fast, as the painter drew it when it scaled the frame itself.
            QImage scaled = fitted == result.full.size()
                ? result.full
                : result.full.scaled(fitted, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            if (scaled.format() != QImage::Format_ARGB32_Premultiplied && scaled.format() != QImage::Format_RGB32)
                scaled = scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            scaled.setDevicePixelRatio(job.ratio);
            result.scaled = std::move(scaled);
        }
        result.milliseconds = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        return result;
    }

    FrameView* m_view;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::optional<Job> m_pending;
    Result m_last;
    bool m_stop = false;
    std::thread m_thread; // last: starts once everything above exists
};

FrameView::FrameView(QWidget* parent)
    : QWidget(parent)
    , m_converter(std::make_unique<Converter>(this))
{
    setAccessibleName(QString::fromUtf8(kPictureName.data(), static_cast<qsizetype>(kPictureName.size())));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 90);
}

FrameView::~FrameView()
{
    disconnect(m_connection);
    m_converter.reset(); // joins the thread; a result it posted dies with this object
}

void FrameView::setVideoSink(QVideoSink* sink)
{
    disconnect(m_connection);
    if (!sink)
        return;
    m_connection = connect(sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        m_frame = frame;
        ++m_received;
        if (m_received == 1)
            showFirstFrame();
        else
            submit();
    });
}

void FrameView::submit()
{
    const qreal ratio = devicePixelRatioF();
    const QSize bounds(qRound(width() * ratio), qRound(height() * ratio));
    m_converter->submit(m_frame, bounds, ratio, m_received, ++m_submittedJob);
}

// NOTE: the first frame is converted here, so the picture comes with the view instead of a
// blank view while the converter thread sets up; there is no seek to keep smooth yet.
void FrameView::showFirstFrame()
{
    const qreal ratio = devicePixelRatioF();
    const QSize bounds(qRound(width() * ratio), qRound(height() * ratio));
    Converter::Result result = Converter::convertNow(m_frame, bounds, ratio, m_received, ++m_submittedJob);
    accept(std::move(result.full), std::move(result.scaled), result.bounds, result.frame, result.job,
           result.milliseconds);
}

void FrameView::accept(QImage full, QImage scaled, QSize bounds, quint64 frameNumber, quint64 job, double milliseconds)
{
    if (job <= m_acceptedJob)
        return; // not newer than the picture held
    m_acceptedJob = job;
    m_image = std::move(full);
    m_imageFrame = frameNumber;
    m_ready = std::move(scaled);
    m_readyBounds = bounds;
    m_readyFrame = frameNumber;
    m_readyConversionMilliseconds = milliseconds;
    update();
}

QImage FrameView::currentImage() const
{
    if (m_imageFrame != m_received) {
        Converter::Result result = m_converter->waitFor(m_submittedJob);
        m_image = std::move(result.full);
        m_imageFrame = result.frame;
    }
    return m_image;
}

void FrameView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_received > 0)
        submit(); // the frame again, fitted to the new size
}

void FrameView::paintEvent(QPaintEvent*)
{
    QElapsedTimer clock;
    clock.start();
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_ready.isNull())
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize bounds(qRound(width() * ratio), qRound(height() * ratio));
    // A picture made for another size is stretched until its refit arrives.
    const QSize fitted = bounds == m_readyBounds ? m_ready.deviceIndependentSize().toSize()
                                                 : m_ready.deviceIndependentSize().toSize().scaled(size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), fitted);
    target.moveCenter(rect().center());
    painter.drawImage(target, m_ready);
    if (m_readyFrame > m_paintedFrame) {
        m_paintedFrame = m_readyFrame;
        m_lastPaintMilliseconds = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        m_lastConversionMilliseconds = m_readyConversionMilliseconds;
        emit framePainted();
    }
}

} // namespace kestrova::app
