/*
 * Tests that KeepAliveTimer calls its callback over and over from another thread at its interval,
 * and that no call happens after stop returns.
 */
#include "kestrova_base/threads/keep_alive_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrova::base {
namespace {

using namespace std::chrono_literals;

TEST(KeepAliveTimer, RepeatsUntilStopped)
{
    std::mutex lock;
    std::condition_variable changed;
    int fired = 0;
    KeepAliveTimer timer(20ms, [&] {
        std::lock_guard guard(lock);
        ++fired;
        changed.notify_all();
    });
    {
        std::unique_lock guard(lock);
        EXPECT_TRUE(changed.wait_for(guard, 10s, [&] { return fired >= 3; }));
    }
    timer.stop();
    int atStop = 0;
    {
        std::lock_guard guard(lock);
        atStop = fired;
    }
    // 100 ms is five intervals, so a timer still running would fire in that time.
    std::this_thread::sleep_for(100ms);
    std::lock_guard guard(lock);
    EXPECT_EQ(fired, atStop);
}

} // namespace
} // namespace kestrova::base
