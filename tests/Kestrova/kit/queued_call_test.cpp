// Queued calls from worker threads: they run on the context's thread in posting order with what
// the worker built intact, and a call whose context is gone or missing is dropped with its
// captures. Under the thread sanitizer the first test also fails if the hand-over is unmarked.
#include "Kestrova/kit/queued_call.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::app {
namespace {

struct Arrival {
    std::vector<std::string> lines;
    bool onContextThread = false;
};

TEST(QueuedCall, WorkersResultsArriveOnTheContextsThreadInPostingOrder)
{
    QObject context;
    std::vector<Arrival> arrivals;
    std::thread worker([&context, &arrivals] {
        for (int call = 0; call < 3; ++call) {
            // Built on the worker, read and freed on the GUI thread.
            std::vector<std::string> lines;
            for (int line = 0; line < 4; ++line)
                lines.push_back("call " + std::to_string(call) + " line " + std::to_string(line) +
                                " long enough to live on the heap");
            postQueued(&context, [&context, &arrivals, lines = std::move(lines)] {
                arrivals.push_back({lines, QThread::currentThread() == context.thread()});
            });
        }
    });
    const bool arrived = QTest::qWaitFor([&] { return arrivals.size() == 3; }, 60000);
    worker.join();
    ASSERT_TRUE(arrived);
    for (std::size_t call = 0; call < arrivals.size(); ++call) {
        SCOPED_TRACE(call);
        EXPECT_TRUE(arrivals[call].onContextThread);
        ASSERT_EQ(arrivals[call].lines.size(), 4u);
        EXPECT_EQ(arrivals[call].lines.back(),
                  "call " + std::to_string(call) + " line 3 long enough to live on the heap");
    }
}

TEST(QueuedCall, ACallWhoseContextIsGoneOrMissingIsDroppedWithItsCaptures)
{
    auto context = std::make_unique<QObject>();
    auto payload = std::make_shared<std::string>("carried along");
    std::weak_ptr<std::string> watch = payload;
    bool ran = false;
    std::thread([&, payload = std::move(payload)]() mutable {
        postQueued(context.get(), [&ran, payload = std::move(payload)] { ran = !payload->empty(); });
    }).join();
    EXPECT_FALSE(watch.expired()); // the pending call holds it

    context.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());

    // The application object may already be gone when a late worker posts.
    auto late = std::make_shared<std::string>("late");
    watch = late;
    postQueued(nullptr, [&ran, late = std::move(late)] { ran = !late->empty(); });
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace kestrova::app
