/*
 * Defers a call until a window's first expose. A watcher object, parented to the context, filters
 * the native window's events, and a fallback timer fires it anyway. Both paths end in fire(),
 * which runs at most once: it detaches the filter, posts the call queued behind the window's own
 * expose handling, and deletes the watcher. Because the watcher is a child of the context,
 * deleting the context first deletes the watcher, and the call goes with it.
 */
#include "Kestrova/app/first_expose.h"

#include "Kestrova/kit/queued_call.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace kestrova::app {

namespace {

// Watches the native window's events; the widget's own expose handling (the first paint and
// its flush) runs after the filter, so the call is queued behind it.
class FirstExposeWatch final : public QObject {
public:
    FirstExposeWatch(QWindow* window, QObject* context, std::function<void()> call)
        : QObject(context), m_window(window), m_call(std::move(call))
    {
        if (m_window)
            m_window->installEventFilter(this);
    }

    void fire()
    {
        // The expose and the fallback timer can both arrive, so this flag keeps the call to a
        // single post.
        if (m_fired)
            return;
        m_fired = true;
        if (m_window)
            m_window->removeEventFilter(this);
        // Posted rather than called, so the widget's first paint and flush, which run after this
        // filter, come first.
        postQueued(parent(), std::move(m_call));
        // deleteLater rather than delete, because fire() may be running inside this object's own
        // event filter or timer slot.
        deleteLater();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed())
            fire();
        // Never consumes the event, so the window still handles the expose and paints.
        return false;
    }

private:
    // The native window may be destroyed before the expose or the fallback, and then this reads
    // null.
    QPointer<QWindow> m_window;
    std::function<void()> m_call;
    bool m_fired = false;
};

} // namespace

void runAfterFirstExpose(QWidget& window, QObject* context, std::function<void()> call,
                         std::chrono::milliseconds fallback)
{
    // Without a context there is nothing to bound the watcher's life, so the call is dropped.
    if (!context)
        return;
    QWindow* handle = window.window()->windowHandle();
    auto* watch = new FirstExposeWatch(handle, context, std::move(call));
    // With no native handle yet, or a window already exposed, there is nothing to wait for, and
    // the call is still posted through the queue.
    if (!handle || handle->isExposed()) {
        watch->fire();
        return;
    }
    // The timer uses the watcher as its context, so it is cancelled once fire() has deleted the
    // watcher.
    QTimer::singleShot(fallback, watch, [watch] { watch->fire(); });
}

} // namespace kestrova::app
