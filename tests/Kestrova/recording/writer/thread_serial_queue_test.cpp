/*
 * Checks ThreadSerialQueue from outside. Tasks posted from the test thread and from a second
 * thread must never overlap, the test thread's own posts must run in order, and a delayed task
 * runs once due. A queue destroyed while a delayed task still waits must not run it.
 */
#include "Kestrova/recording/writer/thread_serial_queue.h"

#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova::app {
namespace {

TEST(ThreadSerialQueue, RunsTasksOneAtATimeInOrderAndDelayedOnesWhenDue)
{
    std::mutex lock;
    std::vector<int> order;
    // Counts tasks in flight; any task that finds another already running sets `overlapped`.
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;
    auto exclusive = [&](const std::function<void()>& work) {
        if (running.fetch_add(1) != 0)
            overlapped = true;
        work();
        running.fetch_sub(1);
    };
    auto record = [&](int n) {
        return [&, n] {
            exclusive([&] {
                std::lock_guard guard(lock);
                order.push_back(n);
            });
        };
    };
    ThreadSerialQueue queue;
    // Posted first but 50 ms out, so it is expected last, after 1 and 2.
    queue.postAfter(0.05, record(3));
    std::thread other([&] {
        for (int i = 0; i < 100; ++i)
            queue.post([&] { exclusive([] {}); });
    });
    queue.post(record(1));
    queue.post(record(2));
    other.join();
    ASSERT_TRUE(kestrova::test::waitUntil([&] {
        std::lock_guard guard(lock);
        return order.size() == 3;
    }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(overlapped);
}

TEST(ThreadSerialQueue, DestructionDropsWhatIsStillWaiting)
{
    auto ran = std::make_shared<std::atomic<bool>>(false);
    {
        ThreadSerialQueue queue;
        queue.postAfter(60, [ran] { *ran = true; });
        // Returns once the queue has got this far, while the 60 s task is still far from due.
        queue.sync([] {});
    }
    EXPECT_FALSE(*ran);
}

} // namespace
} // namespace kestrova::app
