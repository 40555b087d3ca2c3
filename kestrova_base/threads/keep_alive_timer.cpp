#include "kestrova_base/threads/keep_alive_timer.h"

#include "kestrova_base/threads/timer_service.h"

#include <mutex>

namespace kestrova::base {

using base::TimerService;

struct KeepAliveTimer::State : std::enable_shared_from_this<State> {
    std::chrono::steady_clock::duration interval;
    std::function<void()> action;
    std::mutex lock; // guards stopped and pending; never held while the action runs
    std::mutex firing; // held while the action runs, so stop() can wait for one in flight
    bool stopped = false;
    TimerService::Id pending = 0;

    void arm()
    {
        std::weak_ptr<State> weak = weak_from_this();
        std::lock_guard guard(lock);
        if (stopped)
            return;
        pending = TimerService::shared().schedule(interval, [weak] {
            if (auto state = weak.lock())
                state->fire();
        });
    }

    void fire()
    {
        {
            std::lock_guard guard(firing);
            {
                std::lock_guard guard2(lock);
                if (stopped)
                    return;
            }
            action();
        }
        arm();
    }
};

KeepAliveTimer::KeepAliveTimer(std::chrono::steady_clock::duration interval, std::function<void()> action)
    : m_state(std::make_shared<State>())
{
    m_state->interval = interval;
    m_state->action = std::move(action);
    m_state->arm();
}

KeepAliveTimer::~KeepAliveTimer()
{
    stop();
}

void KeepAliveTimer::stop()
{
    TimerService::Id pending = 0;
    {
        std::lock_guard guard(m_state->lock);
        m_state->stopped = true;
        pending = m_state->pending;
    }
    if (pending)
        TimerService::shared().cancel(pending);
    // Wait out an action already running on the timer thread.
    std::lock_guard wait(m_state->firing);
}

} // namespace kestrova::base
