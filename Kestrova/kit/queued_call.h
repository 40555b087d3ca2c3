// Queued calls into another thread's event loop, with the hand-over marked for the thread
// sanitizer.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define KESTROVA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#include <sanitizer/tsan_interface.h>
#define KESTROVA_THREAD_SANITIZER 1
#endif
#endif

namespace kestrova::app {

// NOTE: Debian's Qt is not built with the sanitizer, so the locks Qt hands work over with
// (a thread's posted-event queue, QThreadPool's task and done bookkeeping) are futexes it
// cannot see, and everything carried across would look raced. These mark the edge Qt really
// makes, keyed by an address standing for the queue or pool (a thread's queue by its
// QThread); they do nothing, and evaluate nothing, in other builds. Call markHandedOver on
// the giving thread after its last write, markTakenOver on the receiving thread before its
// first read.
inline void markHandedOver([[maybe_unused]] const void* channel)
{
#ifdef KESTROVA_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(channel));
#endif
}

inline void markTakenOver([[maybe_unused]] const void* channel)
{
#ifdef KESTROVA_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(channel));
#endif
}

// What was handed to the calling thread's event queue.
inline void markTakenOverFromThisThreadsQueue()
{
#ifdef KESTROVA_THREAD_SANITIZER
    markTakenOver(QThread::currentThread());
#endif
}

namespace detail {

// Owns the call on its way. Each move hands it over again: the last one fills Qt's slot
// object inside invokeMethod, so every write the receiver will read comes before the mark.
// The receiver takes it over keyed by its own thread, before reading anything of the call.
// NOTE: Qt's slot object is reference counted and the poster drops its reference after
// posting, so when the receiver is quick the call and its captures are destroyed on the
// posting thread; the receiver hands the call back (keyed by the call) once it has run.
template <typename Fn>
class QueuedCall {
public:
    QueuedCall(const QThread* target, Fn fn) : m_target(target), m_fn(std::move(fn)) {}
    QueuedCall(QueuedCall&& other) noexcept(std::is_nothrow_move_constructible_v<Fn>)
        : m_target(other.m_target), m_fn(std::move(other.m_fn))
    {
        markHandedOver(m_target);
    }
    QueuedCall(const QueuedCall&) = delete;
    QueuedCall& operator=(const QueuedCall&) = delete;
    QueuedCall& operator=(QueuedCall&&) = delete;

    // Also when dropped unrun (its context went first), or destroyed on the poster after the
    // receiver ran it.
    ~QueuedCall()
    {
        markTakenOverFromThisThreadsQueue();
        markTakenOver(this);
    }

    void operator()()
    {
        markTakenOverFromThisThreadsQueue();
        m_fn();
        markHandedOver(this);
    }

private:
    const QThread* m_target;
    Fn m_fn;
};

} // namespace detail

// Any thread: runs fn on context's thread through its event loop (dropped if context is null
// or gone by then), like QMetaObject::invokeMethod with Qt::QueuedConnection.
template <typename Fn>
void postQueued(QObject* context, Fn fn)
{
    if (!context)
        return;
    QMetaObject::invokeMethod(context, detail::QueuedCall<Fn>(context->thread(), std::move(fn)),
                              Qt::QueuedConnection);
}

} // namespace kestrova::app
