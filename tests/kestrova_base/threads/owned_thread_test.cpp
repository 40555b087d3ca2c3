#include "kestrova_base/threads/owned_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kestrova::base {
namespace {

// Bodies that run until told to stop: once the owner has gone, every one of them has ended,
// those started in a row and those taken over while winding down alike.
TEST(OwnedThreads, TheOwnersEndWaitsForEveryThreadItStartedOrAdopted)
{
    std::atomic<int> ended = 0;
    std::atomic<int> started = 0;
    auto untilStopped = [&](std::stop_token stop) {
        ++started;
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait(lock, stop, [] { return false; });
        ++ended;
    };
    {
        OwnedThreads threads;
        for (int i = 0; i < 4; ++i)
            threads.start(untilStopped);
        OwnedThread retired(untilStopped);
        retired.requestStop();
        threads.adopt(std::move(retired));
        EXPECT_EQ(threads.size(), 5u);
        threads.requestStop();
    }
    EXPECT_EQ(started.load(), 5);
    EXPECT_EQ(ended.load(), 5);
}

TEST(OwnedThreads, FinishedThreadsAreJoinedWhenTheNextStarts)
{
    OwnedThreads threads;
    OwnedThread first([] {});
    first.join();
    EXPECT_TRUE(first.finished());
    EXPECT_TRUE(OwnedThread().finished());

    threads.start([] {});
    threads.joinAll();
    EXPECT_EQ(threads.size(), 0u);
    threads.adopt(std::move(first));
    std::atomic<bool> release = false;
    threads.start([&] {
        while (!release.load())
            std::this_thread::yield();
    });
    EXPECT_EQ(threads.size(), 1u) << "the finished one went as the new one started";
    release = true;
}

} // namespace
} // namespace kestrova::base
