/*
 * Merges progress sent from any thread into at most one pending delivery on the executor. send
 * keeps only the latest value and posts flush only when none is scheduled; flush takes the value
 * and clears the flag under the mutex, then delivers outside it.
 */
#include "Kestrova/queue/progress_relay.h"

#include <utility>

namespace kestrova::app {

std::shared_ptr<ProgressRelay> ProgressRelay::make(std::shared_ptr<MainExecutor> executor, Deliver deliver)
{
    return std::shared_ptr<ProgressRelay>(new ProgressRelay(std::move(executor), std::move(deliver)));
}

void ProgressRelay::send(std::optional<double> progress)
{
    bool wasScheduled = false;
    {
        std::lock_guard lock(m_mutex);
        m_pending = progress;
        wasScheduled = m_scheduled;
        m_scheduled = true;
    }
    if (!wasScheduled)
        m_executor->post([self = shared_from_this()] { self->flush(); });
}

void ProgressRelay::flush()
{
    // The outer optional tells nothing pending apart from a pending empty progress, which is still
    // delivered.
    std::optional<std::optional<double>> value;
    {
        std::lock_guard lock(m_mutex);
        value = std::exchange(m_pending, std::nullopt);
        // Cleared before delivering, so a send during delivery posts a new flush.
        m_scheduled = false;
    }
    if (value && m_deliver)
        m_deliver(*value);
}

} // namespace kestrova::app
