// The health model behind the main window's banner and the launch task that publishes it.
#include "tests/Kestrova/finder/core/finder_test_support.h"

#include "Kestrova/finder/quick_action_health_model.h"
#include "Kestrova/kit/main_executor.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <thread>

namespace kestrova::test {
namespace {

TEST(QuickActionHealthModel, ShowsTheNoFileManagerNotice)
{
    app::QuickActionHealthModel model;
    model.publishLaunchResult({.noFileManager = true});
    ASSERT_TRUE(model.health());
    EXPECT_TRUE(model.health()->noFileManager);
}

TEST(QuickActionHealthModel, PublishesOnlyTheFirstLaunchResultAndOnlyWithNames)
{
    app::QuickActionHealthModel quiet;
    quiet.publishLaunchResult({{}, 7});
    EXPECT_TRUE(quiet.published());
    EXPECT_FALSE(quiet.health());
    quiet.publishLaunchResult({{"A"}, 7});
    EXPECT_FALSE(quiet.health());

    app::QuickActionHealthModel model;
    QSignalSpy changed(&model, &app::QuickActionHealthModel::healthChanged);
    model.publishLaunchResult({{"A"}, 7});
    ASSERT_TRUE(model.health());
    EXPECT_EQ(model.health()->needsAttention, std::vector<std::string>{"A"});
    model.dismiss();
    EXPECT_FALSE(model.health());
    EXPECT_EQ(changed.count(), 2);
}

// The launch task repairs under the gate on its own thread and publishes on the GUI thread.
TEST(QuickActionHealthModel, LaunchTaskRepairsUnderTheGateAndPostsTheResult)
{
    RegistrarHarness h(std::vector<FakeAction>{{"a", "A"}});
    h.registry.neverIngests.insert(actionID("a"));
    app::ManualExecutor executor;
    app::QuickActionHealthModel model;
    h.registrar->gate().acquire(); // a flow already holds the gate
    auto task = app::startQuickActionRepairTask(*h.registrar, executor, model);
    while (h.registrar->gate().queued() != 2)
        std::this_thread::yield();
    EXPECT_TRUE(h.registry.registrations.empty()); // the repair waits its turn
    h.registrar->gate().release();
    task.join();
    EXPECT_FALSE(model.published());
    EXPECT_EQ(executor.drain(), 1u);
    ASSERT_TRUE(model.health());
    EXPECT_EQ(*model.health(), (app::QuickActionHealth{{"A"}, 1}));
}

} // namespace
} // namespace kestrova::test
