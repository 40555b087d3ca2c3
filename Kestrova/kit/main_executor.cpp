/*
 * QtMainExecutor hands each function to the application object's event loop through postQueued.
 * ManualExecutor keeps a locked first-in-first-out queue that a test runs with drain().
 */
#include "Kestrova/kit/main_executor.h"

#include "Kestrova/kit/queued_call.h"

#include <QCoreApplication>

namespace kestrova::app {

void QtMainExecutor::post(std::function<void()> fn)
{
    // Work finishing after the application object is gone has nowhere to run.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    postQueued(app, std::move(fn));
}

void ManualExecutor::post(std::function<void()> fn)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(fn));
}

std::size_t ManualExecutor::drain()
{
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                return ran;
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // The lock is released before running, so a function may post more work without
        // deadlocking. That work is picked up by the same loop before drain returns.
        next();
        ++ran;
    }
}

std::size_t ManualExecutor::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

} // namespace kestrova::app
