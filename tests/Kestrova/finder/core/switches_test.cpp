// Enable All and the per-action switch against a fake registry and switch store.
#include "tests/Kestrova/finder/core/finder_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace kestrova::test {
namespace {

using E = app::QuickActionElection;

// One row of the Enable All table: the harness inputs come first, then the outcome, the number of
// recorded sleeps and the log lines the run must produce.
struct EnableAllCase {
    const char* name;
    std::vector<FakeAction> actions;
    // Copied into the fake store's failWrites before the run, so the batch write still happens but
    // its read-back does not confirm.
    bool failWrites = false;
    // Puts action "a" in the registry's neverIngests set, so the registrar has to wait on it.
    bool neverIngestsA = false;
    // The test also stores a false grant for "a", which is what a user turning the action off
    // leaves behind.
    std::optional<E> aElection; // "a" registered here with this election
    // Expected
    app::EnableAllOutcome outcome;
    // Counts the waits the harness recorded; the never-ingesting case expects exactly 10.
    int sleeps = 0;
    // Each line must appear somewhere in the log; an empty list checks no log text.
    std::vector<std::string> lines;
};

// Each case checks the same invariants whatever the outcome: exactly one batch write, the HEVC
// action granted false, and every other action granted true and elected true.
TEST(EnableAll, Cases)
{
    // Holds three actions, and the first case's log counts "discovered 3 action(s), 2 authorized",
    // so the one with the third field, "h265", is the unauthorized one.
    const std::vector<FakeAction> two{{"a", "Action A"}, {"b", "Action B"}, {"h265", "HEVC", "mp4-h265"}};
    // The expected outcome is a flag and a list of action IDs: with failed writes it is false and
    // lists both "a" and "b"; with nothing authorized it is false with an empty list, and the log
    // still says 0 actions failed read-back.
    const EnableAllCase cases[] = {
        {"everything confirmed", two, false, false, std::nullopt, {true, {}}, 0,
         {"enableAll: discovered 3 action(s), 2 authorized", "enableAll fm com.kestrova.app.action.a=true",
          "enableAll: all 2 action(s) active in the file manager"}},
        {"an action the user turned off is turned on", two, false, false, E::ignored, {true, {}}, 0, {}},
        {"a failed write is never all active", two, true, false, E::enabled, {false, {actionID("a"), actionID("b")}}, 0,
         {"enableAll: 2 action(s) failed read-back — falling back to the actions folder"}},
        {"a registry that never ingests still elects and grants", two, false, true, std::nullopt, {true, {}}, 10, {}},
        {"no authorized action", {{"h265", "HEVC", "mp4-h265"}}, false, false, std::nullopt, {false, {}}, 0,
         {"enableAll: 0 action(s) failed read-back — falling back to the actions folder"}},
    };
    // A fresh harness per case, so writes, sleeps, elections and log lines never carry over from
    // one row to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegistrarHarness h(c.actions);
        h.store.failWrites = c.failWrites;
        if (c.neverIngestsA)
            h.registry.neverIngests.insert(actionID("a"));
        // Registering "a" here with a stored false grant models an action the user turned off; the
        // "ignored" row still expects a true outcome with nothing failed.
        if (c.aElection) {
            h.registerHere(actionID("a"), *c.aElection);
            h.store.grants[app::grantKey(actionID("a"))] = false;
        }
        // The outcome is compared as a whole, flag and failed list together.
        EXPECT_EQ(h.registrar->enableAll(), c.outcome);
        EXPECT_EQ(static_cast<int>(h.sleeps.size()), c.sleeps);
        for (const auto& line : c.lines)
            EXPECT_TRUE(h.logged(line)) << line;
        // Written once: on for the authorized, off for the HEVC one.
        ASSERT_EQ(h.store.writes.size(), 1u);
        // Even the failed-write and never-ingesting cases make one write, with HEVC off.
        EXPECT_EQ(h.store.writes[0].at(app::grantKey(actionID("h265"))), false);
        // Checks every action except "h265", so for the single-action case the loop checks nothing
        // further.
        for (const auto& a : c.actions) {
            if (a.shortName == "h265")
                continue;
            EXPECT_EQ(h.store.writes[0].at(app::grantKey(actionID(a.shortName))), true);
            // The election list may hold other entries; only an (id, true) pair somewhere in it is
            // required.
            EXPECT_NE(std::find(h.registry.elections.begin(), h.registry.elections.end(),
                                std::pair<std::string, bool>{actionID(a.shortName), true}),
                      h.registry.elections.end());
        }
    }
}

// One row of the single-switch table: inputs, then the result, the number of registrations,
// listings and sleeps, the single grant written, and one log line.
struct SwitchCase {
    const char* name;
    std::string shortName;
    bool requested;
    std::optional<E> registered;
    bool neverIngests = false;
    bool failWrites = false;
    // Sets the store's blankReadBack, so the written grant is missing when it is read back.
    bool dropFromReadBack = false;
    // Expected
    bool result;
    // Registrations the registry saw; 1 only when the action was not already registered here and
    // is in the install tree.
    int registrations;
    // Listings of this ID: 1 when already listed, 12 when it had to be registered (one plus eleven
    // more), 0 for a switch turned off.
    int listings;
    // Expected to be 10 only when the registry never ingests the action.
    int sleeps;
    std::optional<bool> written; // the one grant written; absent: nothing written
    // An empty line means no log text is checked.
    std::string line;
};

// Each row also checks that the switch leaves nothing queued on the registrar's gate, whether it
// succeeded or failed.
TEST(SetEnabled, Cases)
{
    // "h265" and "vt" carry a third field; both rows asking them on expect a false grant to be
    // written and elected.
    const std::vector<FakeAction> actions{{"a", "Action A"}, {"h265", "HEVC", "mp4-h265"},
                                          {"vt", "Hardware", "mp4-h264-vt"}};
    const std::string a = actionID("a");
    const SwitchCase cases[] = {
        {"on, already listed: straight to the election", "a", true, E::ignored, false, false, false, true, 0, 1, 0, true,
         "setEnabled " + a + ": enabled, fm confirmed true"},
        {"on, ingested at once: eleven more listings, no sleep", "a", true, std::nullopt, false, false, false, true, 1, 12,
         0, true, ""},
        {"on, never ingested", "a", true, std::nullopt, true, false, false, false, 1, 12, 10, std::nullopt,
         "setEnabled " + a + ": the registry never ingested the action — enable failed"},
        {"on, not in the install tree", "gone", true, std::nullopt, false, false, false, false, 0, 1, 0, std::nullopt,
         "setEnabled " + actionID("gone") + ": action not in bundle"},
        {"on, failed write", "a", true, E::enabled, false, true, false, false, 0, 1, 0, true,
         "setEnabled " + a + ": enable read-back failed (persisted=false)"},
        {"off, confirmed", "a", false, E::enabled, false, false, false, true, 0, 0, 0, false,
         "setEnabled " + a + ": disabled, fm confirmed false"},
        {"off, missing from the read-back", "a", false, E::enabled, false, false, true, false, 0, 0, 0, false,
         "setEnabled " + a + ": disable read-back failed (persisted=true)"},
        {"HEVC asked on is turned off", "h265", true, E::enabled, false, false, false, true, 0, 0, 0, false, ""},
        {"a refused preset asked on is turned off", "vt", true, E::enabled, false, false, false, true, 0, 0, 0, false, ""},
    };
    // A fresh harness per case keeps counters and the listings map from leaking between rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegistrarHarness h(actions);
        const auto id = actionID(c.shortName);
        if (c.registered)
            h.registerHere(id, *c.registered);
        if (c.neverIngests)
            h.registry.neverIngests.insert(id);
        h.store.failWrites = c.failWrites;
        // The read-back drop only matters for the disable row that expects "persisted=true" with a
        // false result.
        h.store.blankReadBack = c.dropFromReadBack;

        EXPECT_EQ(h.registrar->setEnabled(id, c.requested), c.result);
        EXPECT_EQ(static_cast<int>(h.registry.registrations.size()), c.registrations);
        // listings is read with operator[], so an ID never listed reads as 0.
        EXPECT_EQ(h.registry.listings[id], c.listings);
        EXPECT_EQ(static_cast<int>(h.sleeps.size()), c.sleeps);
        // When a grant is written it must be the only write, hold just this action's key, and
        // match the last election.
        if (c.written) {
            ASSERT_EQ(h.store.writes.size(), 1u);
            EXPECT_EQ(h.store.writes[0], (std::map<std::string, bool>{{app::grantKey(id), *c.written}}));
            ASSERT_FALSE(h.registry.elections.empty());
            EXPECT_EQ(h.registry.elections.back(), (std::pair<std::string, bool>{id, *c.written}));
        } else {
            // Rows with no written grant (never ingested, not in the install tree) must leave the
            // store untouched.
            EXPECT_TRUE(h.store.writes.empty());
        }
        if (!c.line.empty()) {
            EXPECT_TRUE(h.logged(c.line)) << c.line;
        }
        // Checked for every row, including failures, so no early return may skip releasing the
        // gate.
        EXPECT_EQ(h.registrar->gate().queued(), 0u); // the switch released the gate
    }
}

} // namespace
} // namespace kestrova::test
