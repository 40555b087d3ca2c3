#include "kestrova_base/threads/timer_service.h"

#include "kestrova_base/threads/process_threads.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <utility>

namespace kestrova::base {

struct TimerService::Impl {
    std::mutex lock;
    std::condition_variable_any wake;
    // Ordered by due time, then by id so equal times keep scheduling order.
    std::map<std::pair<Clock::time_point, Id>, std::function<void()>> pending;
    std::map<Id, Clock::time_point> dueOf;
    Id nextId = 1;

    // Ends when exit asks, without running what is still pending.
    void loop(std::stop_token stop)
    {
        std::unique_lock guard(lock);
        while (!stop.stop_requested()) {
            if (pending.empty()) {
                wake.wait(guard, stop, [&] { return !pending.empty(); });
                continue;
            }
            auto first = pending.begin();
            // A copy: the item may be cancelled, and its node freed, while we wait.
            const auto key = first->first;
            if (Clock::now() < key.first) {
                // Woken early when the first item changes: cancelled, or an earlier one came.
                wake.wait_until(guard, stop, key.first,
                                [&] { return pending.empty() || pending.begin()->first != key; });
                continue;
            }
            auto callback = std::move(first->second);
            dueOf.erase(key.second);
            pending.erase(first);
            guard.unlock();
            callback();
            guard.lock();
        }
    }
};

TimerService::TimerService() : m_impl(new Impl)
{
    // NOTE: never destroyed, so a late cancel from another static's destructor still finds it;
    // exit stops the loop and waits for a callback already running, never for a pending one.
    base::processThreads().start([impl = m_impl](std::stop_token stop) { impl->loop(stop); });
}

TimerService& TimerService::shared()
{
    static TimerService* service = new TimerService;
    return *service;
}

TimerService::Id TimerService::schedule(Clock::duration delay, std::function<void()> callback)
{
    auto due = Clock::now() + delay;
    std::lock_guard guard(m_impl->lock);
    Id id = m_impl->nextId++;
    m_impl->pending.emplace(std::pair{due, id}, std::move(callback));
    m_impl->dueOf.emplace(id, due);
    m_impl->wake.notify_one();
    return id;
}

TimerService::Id TimerService::scheduleSeconds(double seconds, std::function<void()> callback)
{
    if (!(seconds > 0))
        seconds = 0;
    if (seconds > 1e7)
        seconds = 1e7;
    return schedule(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
                    std::move(callback));
}

bool TimerService::cancel(Id id)
{
    std::function<void()> dropped; // destroyed outside the lock
    std::lock_guard guard(m_impl->lock);
    auto it = m_impl->dueOf.find(id);
    if (it == m_impl->dueOf.end())
        return false;
    auto node = m_impl->pending.extract(std::pair{it->second, id});
    dropped = std::move(node.mapped());
    m_impl->dueOf.erase(it);
    return true;
}

} // namespace kestrova::base
