#include "Kestrova/trim/video/frame_view.h"

#include "Kestrova/kit/queued_call.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/trim/video/video_texts.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace kestrova::app {

namespace {

qint64 steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct FrameView::Fitted {
    QImage picture; // null for an empty frame or empty bounds
    QSize bounds;
    quint64 frame = 0;
    quint64 job = 0;
    Timing timing;
};

// Takes the feed's pictures on whatever thread delivers them and fits the newest one on a thread
// of its own: a frame that arrives while another waits replaces it. Shared with the feed's
// connection, which may still be delivering while the view goes; the view stops the thread.
class FrameView::Converter {
public:
    explicit Converter(FrameView* view)
        : m_view(view)
        , m_thread([this] { run(); })
    {
    }

    ~Converter() { stop(); }

    // GUI thread, once the view is going: results are no longer posted after this returns.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_done.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Any thread. Returns the frame's number.
    quint64 receive(const VideoPicture& frame)
    {
        VideoPicture older = frame; // the replaced frame is let go outside the lock
        quint64 number = 0;
        {
            std::lock_guard lock(m_mutex);
            std::swap(m_frame, older);
            number = ++m_received;
            m_receivedAt = steadyNow();
            m_fitWanted = true;
        }
        m_wake.notify_one();
        return number;
    }

    quint64 received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

    // GUI thread: the device pixels a picture is fitted into; the newest frame is fitted again.
    void setBounds(QSize bounds, qreal ratio)
    {
        {
            std::lock_guard lock(m_mutex);
            if (bounds == m_bounds && ratio == m_ratio)
                return;
            m_bounds = bounds;
            m_ratio = ratio;
            if (m_received == 0)
                return;
            m_fitWanted = true;
        }
        m_wake.notify_one();
    }

    // GUI thread: blocks until frame `number` or a later one is fitted.
    Fitted waitForFitted(quint64 number)
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_stop || m_fitted.frame >= number; });
        return m_fitted;
    }

    // GUI thread: blocks until the converter has the newest frame at its own size.
    QImage waitForFull()
    {
        std::unique_lock lock(m_mutex);
        const quint64 wanted = m_received;
        if (wanted == 0)
            return {};
        if (m_fullFrame < wanted) {
            m_fullWanted = wanted;
            m_wake.notify_one();
            m_done.wait(lock, [&] { return m_stop || m_fullFrame >= wanted; });
        }
        return m_full;
    }

private:
    struct Work {
        VideoPicture frame;
        quint64 number = 0;
        qint64 receivedAt = 0;
        QSize bounds;
        qreal ratio = 1;
        bool fit = false;
        bool full = false;
    };

    void run()
    {
        for (;;) {
            Work work;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stop || m_fitWanted || m_fullWanted > m_fullFrame; });
                if (m_stop)
                    return;
                work = Work{m_frame, m_received, m_receivedAt, m_bounds, m_ratio, std::exchange(m_fitWanted, false),
                            m_fullWanted > m_fullFrame};
            }
            if (work.fit)
                fit(work);
            if (work.full) {
                QImage full = work.frame ? work.frame->full() : QImage();
                {
                    std::lock_guard lock(m_mutex);
                    m_full = std::move(full);
                    m_fullFrame = work.number;
                }
                m_done.notify_all();
            }
        }
    }

    void fit(const Work& work)
    {
        Fitted fitted;
        fitted.timing.received = work.receivedAt;
        fitted.timing.converting = steadyNow();
        fitted.picture = work.frame ? work.frame->fitted(work.bounds) : QImage();
        if (!fitted.picture.isNull())
            fitted.picture.setDevicePixelRatio(work.ratio);
        fitted.timing.converted = steadyNow();
        fitted.bounds = work.bounds;
        fitted.frame = work.number;
        fitted.job = ++m_jobs;
        {
            std::lock_guard lock(m_mutex);
            m_fitted = fitted;
        }
        m_done.notify_all();
        // The view outlives this thread: it joins it before it goes.
        FrameView* view = m_view;
        postQueued(view, [view, fitted = std::move(fitted)] { view->accept(fitted); });
    }

    FrameView* m_view;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    VideoPicture m_frame; // the newest, kept to fit again at a new size
    quint64 m_received = 0;
    qint64 m_receivedAt = 0;
    QSize m_bounds;
    qreal m_ratio = 1;
    bool m_fitWanted = false;
    quint64 m_fullWanted = 0;
    quint64 m_fullFrame = 0;
    QImage m_full;
    Fitted m_fitted;
    quint64 m_jobs = 0; // the converter thread's own
    bool m_stop = false;
    std::thread m_thread; // last: starts once everything above exists
};

FrameView::FrameView(QWidget* parent)
    : QWidget(parent)
    , m_converter(std::make_shared<Converter>(this))
{
    setAccessibleName(uiString(kPictureName));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 90);
    sendBounds();
}

FrameView::~FrameView()
{
    disconnect(m_connection);
    // A delivery still running on another thread holds its own share of the converter.
    m_converter->stop();
}

void FrameView::setPictureFeed(PictureFeed* feed)
{
    disconnect(m_connection);
    if (!feed)
        return;
    // Direct: the frame goes to the converter from the delivering thread, without a turn of
    // this thread's event loop on the way. Only the converter is touched off this thread.
    m_connection = connect(
        feed, &PictureFeed::pictureChanged, this,
        [converter = m_converter, view = this, gui = thread()](const VideoPicture& frame) {
            const quint64 number = converter->receive(frame);
            if (QThread::currentThread() == gui && view->m_acceptedJob == 0)
                view->m_handedOverFirst = number;
        },
        Qt::DirectConnection);
}

quint64 FrameView::receivedFrames() const
{
    return m_converter->received();
}

QImage FrameView::currentImage() const
{
    return m_converter->waitForFull();
}

void FrameView::sendBounds()
{
    const qreal ratio = devicePixelRatioF();
    m_converter->setBounds(QSize(qRound(width() * ratio), qRound(height() * ratio)), ratio);
}

void FrameView::accept(const Fitted& fitted)
{
    if (take(fitted))
        update();
}

bool FrameView::take(const Fitted& fitted)
{
    if (fitted.job <= m_acceptedJob)
        return false; // not newer than the picture held
    m_acceptedJob = fitted.job;
    m_ready = fitted.picture;
    m_readyBounds = fitted.bounds;
    m_readyFrame = fitted.frame;
    m_readyTiming = fitted.timing;
    m_readyTiming.accepted = steadyNow();
    return true;
}

void FrameView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    sendBounds(); // the frame again, fitted to the new size
}

void FrameView::paintEvent(QPaintEvent*)
{
    QElapsedTimer clock;
    clock.start();
    if (m_handedOverFirst > 0 && m_acceptedJob == 0) {
        // Frames handed over on this thread come from a caller that expects them on screen now.
        take(m_converter->waitForFitted(m_handedOverFirst));
    }
    m_handedOverFirst = 0;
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
        m_lastTiming = m_readyTiming;
        m_lastTiming.painted = steadyNow();
        emit framePainted();
    }
}

} // namespace kestrova::app
