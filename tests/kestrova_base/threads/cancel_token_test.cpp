/*
 * Tests CancelToken. cancel runs the live callbacks in registration order before it returns, makes
 * pollFd readable and keeps the first grace in seconds. Dropping a registration removes its
 * callback and waits for it if it is running, except when the callback itself drops it. Cancelling
 * a parent reaches every descendant, and no cancel travels upward or sideways.
 */
#include "kestrova_base/threads/cancel_token.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace kestrova::base {
namespace {

using namespace std::chrono_literals;

bool readable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    // poll returns how many entries are ready, so 1 together with POLLIN means there is data; a
    // timeout of 0 only checks, without waiting.
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN);
}

TEST(CancelToken, CancelRunsCallbacksAtOnceAndWakesAPoll)
{
    CancelToken token;
    const int fd = token.pollFd();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd, 0));

    std::vector<int> calls;
    auto first = token.onCancel([&] { calls.push_back(1); });
    auto second = token.onCancel([&] { calls.push_back(2); });
    {
        // The handle is destroyed at the end of this block, so callback 3 is removed before the
        // cancel and never runs.
        auto removed = token.onCancel([&] { calls.push_back(3); });
    }
    // The waiter blocks in poll for up to 20 s, and the cancel must wake it.
    std::thread waiter([fd] { EXPECT_TRUE(readable(fd, 20'000)); });
    token.cancel(1.5);
    waiter.join();
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(token.graceSeconds(), 1.5);

    // Once cancelled: the grace stays, callbacks are not run again, a late one runs here.
    token.cancel(9);
    EXPECT_EQ(token.graceSeconds(), 1.5);
    // Registering after the cancel runs the callback inside onCancel itself.
    auto late = token.onCancel([&] { calls.push_back(4); });
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 4}));
    // A descriptor asked for after the cancel is readable as well.
    CancelToken other;
    other.cancel();
    EXPECT_TRUE(readable(other.pollFd(), 0));
}

TEST(CancelToken, ParentReachesChildrenButNotTheOtherWay)
{
    CancelToken parent;
    CancelToken child = parent.child();
    CancelToken grandchild = child.child();
    CancelToken sibling = parent.child();

    // The sibling's cancel must reach neither the parent nor the other child.
    sibling.cancel();
    EXPECT_FALSE(parent.isCancelled());
    EXPECT_FALSE(child.isCancelled());

    parent.cancel(2);
    EXPECT_TRUE(child.isCancelled());
    EXPECT_TRUE(grandchild.isCancelled());
    EXPECT_EQ(grandchild.graceSeconds(), 2);
    // A child made of a cancelled parent starts cancelled.
    EXPECT_TRUE(parent.child().isCancelled());
}

TEST(CancelToken, RemovingARegistrationWaitsForItsRunningCallback)
{
    CancelToken token;
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> finished = false;
    // The registration sits in a unique_ptr so that another thread can destroy it.
    auto registration = std::make_unique<CancelToken::Registration>(token.onCancel([&] {
        entered.set_value();
        release.get_future().wait();
        finished = true;
    }));
    std::thread canceller([&] { token.cancel(); });
    // The removal starts only once the callback is running on the canceller thread.
    entered.get_future().wait();
    std::thread remover([&] {
        // reset blocks until the callback returns, so finished is already true; release is set on
        // the main thread so that this can happen.
        registration.reset();
        EXPECT_TRUE(finished);
    });
    release.set_value();
    remover.join();
    canceller.join();

    // A callback may drop its own registration without waiting for itself.
    CancelToken selfRemoving;
    std::optional<CancelToken::Registration> own;
    // The callback destroys its own registration during cancel, and this must not wait for itself.
    own = selfRemoving.onCancel([&] { own.reset(); });
    selfRemoving.cancel();
    EXPECT_FALSE(own.has_value());
}

} // namespace
} // namespace kestrova::base
