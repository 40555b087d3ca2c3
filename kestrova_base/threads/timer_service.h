// The one process-wide timer thread: time-outs, SIGKILL escalation, watchdogs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace kestrova::base {

// Callbacks run one at a time on the timer thread and must be short (no blocking waits).
// Any thread may schedule or cancel.
class TimerService {
public:
    using Id = std::uint64_t;
    using Clock = std::chrono::steady_clock;

    static TimerService& shared();

    Id schedule(Clock::duration delay, std::function<void()> callback);
    Id scheduleSeconds(double seconds, std::function<void()> callback);
    // True when the callback was removed before it started.
    bool cancel(Id id);

private:
    TimerService();
    struct Impl;
    Impl* m_impl;
};

} // namespace kestrova::base
