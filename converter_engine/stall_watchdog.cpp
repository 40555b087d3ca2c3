/*
 * Cancels a process runner once noteActivity has not been called for the stall period. The State
 * sits in a shared_ptr; timer callbacks hold only weak pointers, so they do nothing once it is
 * gone. The destructor clears the runner under the lock, so a check already running cannot reach
 * it afterwards. Instead of polling, check re-arms the timer for the remaining quiet time.
 */
#include "converter_engine/stall_watchdog.h"

#include "kestrova_base/threads/timer_service.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace kestrova::engine {

using Clock = std::chrono::steady_clock;

struct StallWatchdog::State {
    mutable std::mutex lock;
    base::ProcessRunner* runner = nullptr; // null once the watchdog is gone
    double seconds = 0;
    Clock::time_point last;
    bool fired = false;
    std::optional<base::TimerService::Id> timer;
};

namespace {

void check(const std::weak_ptr<StallWatchdog::State>& weak);

void arm(const std::shared_ptr<StallWatchdog::State>& state, double seconds)
{
    std::weak_ptr<StallWatchdog::State> weak = state;
    // Each arm replaces the stored id, so the destructor cancels only the latest pending timer.
    state->timer = base::TimerService::shared().scheduleSeconds(seconds, [weak] { check(weak); });
}

void check(const std::weak_ptr<StallWatchdog::State>& weak)
{
    auto state = weak.lock();
    if (!state)
        return;
    std::lock_guard guard(state->lock);
    if (!state->runner)
        return;
    const double quiet = std::chrono::duration<double>(Clock::now() - state->last).count();
    // Not quiet long enough: wait only the rest; with a 30 s period and 12 s quiet, the next check
    // runs in 18 s.
    if (quiet < state->seconds) {
        arm(state, state->seconds - quiet);
        return;
    }
    // Set before the cancel, so fired() tells a stall apart from other cancellations.
    state->fired = true;
    state->runner->cancel(kStalledGraceSeconds); // never blocks
}

} // namespace

StallWatchdog::StallWatchdog(base::ProcessRunner& runner, double stallSeconds) : m_state(std::make_shared<State>())
{
    std::lock_guard guard(m_state->lock);
    m_state->runner = &runner;
    m_state->seconds = stallSeconds;
    m_state->last = Clock::now();
    arm(m_state, stallSeconds);
}

StallWatchdog::~StallWatchdog()
{
    std::lock_guard guard(m_state->lock);
    m_state->runner = nullptr;
    if (m_state->timer)
        base::TimerService::shared().cancel(*m_state->timer);
}

void StallWatchdog::noteActivity()
{
    std::lock_guard guard(m_state->lock);
    m_state->last = Clock::now();
}

bool StallWatchdog::fired() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->fired;
}

} // namespace kestrova::engine
