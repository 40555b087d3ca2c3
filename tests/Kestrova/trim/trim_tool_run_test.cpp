// A tool run's result reaches exactly one handler: the current one, or the cancelled one when
// the run was stopped or its tool went away before the result arrived.
#include "Kestrova/trim/trim_tool_run.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace kestrova::app {
namespace {

struct Seen {
    std::atomic<int> current{0};
    std::atomic<int> cancelled{0};
};

TEST(TrimToolRun, EachResultReachesExactlyOneHandler)
{
    struct Case {
        const char* name;
        bool cancelWhileRunning;
        bool dropTheToolBeforeDelivery;
        int current;
        int cancelled;
    };
    const Case cases[] = {
        {"delivered", false, false, 1, 0},
        {"cancelled while running", true, false, 0, 1},
        {"the tool gone before the result arrived", false, true, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        auto tool = std::make_unique<QObject>();
        auto run = std::make_unique<TrimToolRun<int>>(tool.get());
        run->start(
            [&](const base::CancelToken& token) {
                if (c.cancelWhileRunning) {
                    while (!token.isCancelled())
                        QThread::yieldCurrentThread();
                }
                return 7;
            },
            [&](int result) {
                EXPECT_EQ(result, 7);
                ++seen.current;
            },
            [&](const int& result) {
                EXPECT_EQ(result, 7);
                ++seen.cancelled;
            });
        if (c.cancelWhileRunning)
            run->cancel();
        if (c.dropTheToolBeforeDelivery) {
            run->finished(); // not cancelled: the worker posts its result
            run.reset();     // joined, so the result is on its way
            tool.reset();    // and is dropped with the tool
        }
        if (!c.cancelWhileRunning && !c.dropTheToolBeforeDelivery) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return seen.current == 1; }, 30'000));
        }
        run.reset();
        QCoreApplication::processEvents();
        EXPECT_EQ(seen.current, c.current);
        EXPECT_EQ(seen.cancelled, c.cancelled);
    }
}

} // namespace
} // namespace kestrova::app
