#include "kestrova_base/threads/timer_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova::base {
namespace {

using namespace std::chrono_literals;

TEST(TimerService, RunsItemsInDueOrderAndSkipsCancelledOnes)
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> fired;
    std::thread::id timerThread;
    auto record = [&](int n) {
        return [&, n] {
            std::lock_guard guard(lock);
            fired.push_back(n);
            timerThread = std::this_thread::get_id();
            changed.notify_all();
        };
    };
    auto& timers = TimerService::shared();
    timers.schedule(60ms, record(3));
    auto dropped = timers.schedule(30ms, record(99));
    timers.schedule(20ms, record(1));
    timers.scheduleSeconds(0.04, record(2));
    timers.scheduleSeconds(-1, record(0)); // already due
    EXPECT_TRUE(timers.cancel(dropped));
    EXPECT_FALSE(timers.cancel(dropped));

    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 5s, [&] { return fired.size() == 4; }));
    EXPECT_EQ(fired, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_NE(timerThread, std::this_thread::get_id());
}

TEST(TimerService, CancelAfterFiringReportsFalse)
{
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    auto id = TimerService::shared().schedule(0ms, [&] {
        std::lock_guard guard(lock);
        done = true;
        changed.notify_all();
    });
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 5s, [&] { return done; }));
    EXPECT_FALSE(TimerService::shared().cancel(id));
}

// The timer thread sleeps until the earliest item is due; cancelling exactly that item while
// it sleeps must leave it waiting on nothing freed (caught by the sanitizer builds).
TEST(TimerService, CancellingTheItemBeingWaitedForIsSafe)
{
    auto& timers = TimerService::shared();
    for (int i = 0; i < 50; ++i) {
        auto id = timers.schedule(10s, [] {});
        std::this_thread::sleep_for(1ms); // let the timer thread start waiting on it
        EXPECT_TRUE(timers.cancel(id));
        timers.schedule(0ms, [] {}); // wakes the thread, which re-reads its wait
    }
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    timers.schedule(0ms, [&] {
        std::lock_guard guard(lock);
        done = true;
        changed.notify_all();
    });
    std::unique_lock guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, 5s, [&] { return done; }));
}

std::atomic<bool> timerThreadExiting = false;

// Exit waits for a callback already running, and leaves the pending ones (due in an hour) to
// go with the process instead of waiting for them.
TEST(TimerService, ExitWaitsForTheRunningCallbackOnly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto& timers = TimerService::shared();
            std::atexit([] { timerThreadExiting = true; }); // runs before the timer thread is joined
            std::atomic<bool> started = false;
            timers.schedule(1h, [] { std::fputs("an item that was not due ran\n", stderr); });
            timers.schedule(0ms, [&] {
                started = true;
                while (!timerThreadExiting.load())
                    std::this_thread::yield();
                std::fputs("the running callback finished\n", stderr);
            });
            while (!started.load())
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "the running callback finished");
}

} // namespace
} // namespace kestrova::base
