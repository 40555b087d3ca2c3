// The registrar's gate and the health summary with its banner text.
#include "tests/Kestrova/finder/core/finder_test_support.h"

#include "Kestrova/finder/core/registrar_gate.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace kestrova::test {
namespace {

using app::FinderActiveState;
using app::QuickActionElection;
using app::QuickActionOwnership;

// Main holds the gate while three threads queue one after another; once released they must enter
// in arrival order with no two inside at once.
TEST(RegistrarGate, WaitersRunInArrivalOrderEachAfterTheLastReleased)
{
    app::RegistrarGate gate;
    gate.acquire();
    std::mutex mutex;
    std::vector<int> order;
    // Set when a thread enters while another is still inside; both counters change only under
    // mutex.
    bool overlapped = false;
    int inside = 0;
    std::vector<std::jthread> threads;
    // queued() counts the holder as well: after thread i waits it reads i+2, for example 2 once
    // thread 0 is queued behind main.
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            gate.acquire();
            {
                std::lock_guard lock(mutex);
                overlapped = overlapped || inside != 0;
                ++inside;
                order.push_back(i);
            }
            // Yielding while inside gives a second thread the chance to enter, which a gate that
            // failed to exclude would allow.
            std::this_thread::yield();
            {
                std::lock_guard lock(mutex);
                --inside;
            }
            gate.release();
        });
        // The next waiter asks only once this one is queued.
        while (gate.queued() != static_cast<std::uint64_t>(i + 2))
            std::this_thread::yield();
    }
    gate.release();
    // Clearing the jthreads joins all three, so the checks below run after every release.
    threads.clear();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(gate.queued(), 0u);
    gate.acquire(); // free again: returns at once
    gate.release();
}

// Each row gives one action's election, switch state and ownership, and whether that action must
// be listed as needing attention.
TEST(QuickActionHealth, NeedsAttentionTable)
{
    struct Case {
        QuickActionElection election;
        FinderActiveState grant;
        QuickActionOwnership ownership;
        bool attention;
    };
    const auto ours = QuickActionOwnership::ours();
    const Case cases[] = {
        {QuickActionElection::enabled, FinderActiveState::absent, ours, true},
        {QuickActionElection::enabled, FinderActiveState::disabled, ours, false},
        {QuickActionElection::enabled, FinderActiveState::active, ours, false},
        {QuickActionElection::ignored, FinderActiveState::absent, ours, false},
        {QuickActionElection::superseded, FinderActiveState::active, ours, true},
        {QuickActionElection::notDiscovered, FinderActiveState::active, QuickActionOwnership::unknown(), true},
        {QuickActionElection::registeredDefault, FinderActiveState::absent, ours, false},
        {QuickActionElection::ignored, FinderActiveState::disabled, QuickActionOwnership::elsewhere("/opt/x"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(app::logLabel(c.election)) + " " + std::string(app::logLabel(c.grant)));
        // needsAttention carries the display name "Name", not the id.
        auto health = app::computeHealth({{"id", "Name", c.election, c.grant, c.ownership}});
        EXPECT_EQ(health.total, 1);
        EXPECT_EQ(health.needsAttention, c.attention ? std::vector<std::string>{"Name"} : std::vector<std::string>{});
    }
    // No actions gives the default health, with nothing to show.
    EXPECT_EQ(app::computeHealth({}), app::QuickActionHealth{});
}

TEST(QuickActionHealth, BannerText)
{
    // Built as {names, total}: the count comes from the names, and the verb and pronoun follow it,
    // singular for one.
    EXPECT_EQ((app::QuickActionHealth{{"A"}, 8}).bannerText(),
              "1 of 8 Kestrova Quick Actions isn't active in the file manager, so it's missing from the right-click menu.");
    EXPECT_EQ((app::QuickActionHealth{{"A", "B"}, 8}).bannerText(),
              "2 of 8 Kestrova Quick Actions aren't active in the file manager, so they're missing from the right-click "
              "menu.");
    // noFileManager has its own text, with no counts.
    EXPECT_EQ((app::QuickActionHealth{.noFileManager = true}).bannerText(),
              "No supported file manager (Files, Nemo or Dolphin) was found, so Kestrova's Quick Actions can't appear "
              "in a right-click menu.");
}

// Without a file manager nothing the user does in Kestrova helps, so the notice comes once and
// the preferences file remembers it across launches.
TEST(QuickActionHealth, NoFileManagerNoticeComesOnce)
{
    TempDir dir;
    const auto file = dir / "preferences.json";
    {
        presets::Preferences preferences(file);
        // The first launch gets the notice; flush writes the flag to the file.
        EXPECT_EQ(app::noFileManagerLaunchResult(preferences), app::QuickActionHealth{.noFileManager = true});
        ASSERT_TRUE(preferences.flush());
    }
    presets::Preferences later(file);
    // A new Preferences reading the same file sees the flag, so the notice is not repeated.
    EXPECT_EQ(app::noFileManagerLaunchResult(later), app::QuickActionHealth{});
}

} // namespace
} // namespace kestrova::test
