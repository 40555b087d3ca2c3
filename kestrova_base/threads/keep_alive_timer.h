// A repeating timer on the shared timer thread that runs one short action until stopped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace kestrova::base {

// Fires first after `interval` and then every `interval` until stop() or destruction.
// The action runs on the timer thread and must be short. Any thread may stop it; once
// stop() has returned the action is not started again.
class KeepAliveTimer {
public:
    KeepAliveTimer(std::chrono::steady_clock::duration interval, std::function<void()> action);
    ~KeepAliveTimer();
    KeepAliveTimer(const KeepAliveTimer&) = delete;
    KeepAliveTimer& operator=(const KeepAliveTimer&) = delete;

    void stop();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace kestrova::base
