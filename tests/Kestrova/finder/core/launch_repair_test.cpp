// The launch repair against a fake registry and switch store: one case per situation it meets.
#include "tests/Kestrova/finder/core/finder_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrova::test {
namespace {

using app::QuickActionElection;
using E = QuickActionElection;

// "a" is the action each case varies and keeps the default preset; "h265" uses mp4-h265.
const std::vector<FakeAction> kActions{{"a", "Action A"}, {"h265", "HEVC", "mp4-h265"}};

// Rows are filled positionally, so each row's values must follow the field order here.
struct RepairCase {
    const char* name;
    std::optional<E> registered;   // "a" registered here with this election; absent: not listed
    bool elsewhere = false;        // "a" registered from another tree instead
    bool neverIngests = false;
    std::optional<bool> grant;     // "a"'s switch
    bool seeded = false;           // "a"'s key was seen or written before
    // Matches makeRoot's defaults, version 2.4 and build 118, so the default means no version
    // change; nullptr leaves nothing stored, as on a first launch.
    const char* storedVersion = "2.4 (118)";
    // Expected
    std::optional<bool> written;   // what the batch says for "a"; absent: no entry
    // Read back through the fake's list after repair, which also bumps its listing count.
    E election;                    // "a"'s election afterwards
    // How many 200 ms sleeps the registrar requested, e.g. ten for the row whose registry never
    // ingests.
    int sleeps = 0;
    bool reregistered = false;      // "a" was registered again
    std::vector<std::string> attention;
    std::vector<std::string> lines; // among the log lines
};

// Last row traced: "a" is unlisted and hidden by neverIngests, with no switch and not seeded;
// repair registers it once, writes true, sleeps ten times 200 ms, and still reports Action A for
// attention.
const RepairCase kRepairCases[] = {
    {"first launch grants an action nobody switched yet", E::enabled, false, false, std::nullopt, false, nullptr,
     true, E::enabled, 0, false, {}, {"app version none → 2.4 (118)"}},
    {"a switch the user removed is their disable", E::enabled, false, false, std::nullopt, true, "2.4 (118)",
     false, E::ignored, 0, false, {},
     {"registrar com.kestrova.app.action.a: grant removed since we seeded it — honoring as a user disable (file "
      "manager)"}},
    {"registered by default is elected for use", E::registeredDefault, false, false, true, true, "2.4 (118)",
     std::nullopt, E::enabled, 0, false, {}, {}},
    {"an ignored action stays ignored on a version change", E::ignored, false, false, false, true, "2.3 (100)",
     std::nullopt, E::ignored, 0, false, {}, {"registrar: app version changed — running full repair"}},
    {"a version change re-elects", E::superseded, false, false, true, true, "2.4 (117)", std::nullopt, E::enabled, 0,
     false, {}, {"registrar: app version changed — running full repair"}},
    {"enabled with a false switch is a mismatch but no attention", E::enabled, false, false, false, true,
     "2.4 (118)", std::nullopt, E::enabled, 0, false, {},
     {"registrar: 1 election↔fm mismatch(es) on arrival (pre-repair)"}},
    {"an unlisted action is registered and elected", std::nullopt, false, false, true, true, "2.4 (118)",
     std::nullopt, E::enabled, 1, true, {}, {}},
    {"another copy's registration is taken over", E::enabled, true, false, true, true, "2.4 (118)", std::nullopt,
     E::enabled, 1, true, {}, {}},
    {"a registry that never ingests costs ten sleeps", std::nullopt, false, true, std::nullopt, false, "2.4 (118)",
     true, E::notDiscovered, 10, true, {"Action A"},
     {"registrar: 1 of 1 action(s) still not active in the file manager after repair"}},
};

// A fresh harness per row, so no registry, store or preferences state carries over between rows.
TEST(LaunchRepair, Cases)
{
    for (const auto& c : kRepairCases) {
        SCOPED_TRACE(c.name);
        RegistrarHarness h(kActions);
        // Gives the elsewhere rows a registration path different from h.root.
        TempDir other;
        const auto id = actionID("a");
        if (c.registered)
            h.registry.entries[id] = {c.elsewhere ? other.path().string() : h.root.string(), *c.registered};
        if (c.neverIngests)
            h.registry.neverIngests.insert(id);
        if (c.grant)
            h.store.grants[app::grantKey(id)] = *c.grant;
        // Marks "a"'s key as seen before by storing it in the seeded-grants array.
        if (c.seeded)
            h.preferences->set(std::string(app::kSeededGrantsKey),
                               presets::PreferenceValue(presets::PreferenceValue::Array{app::grantKey(id)}));
        if (c.storedVersion)
            h.preferences->set(std::string(app::kLastRunAppVersionKey), c.storedVersion);

        const auto health = h.registrar->repairAtLaunch();

        // The HEVC action is elected to ignore and switched off every time.
        ASSERT_FALSE(h.store.writes.empty());
        // Only the first batch is checked.
        const auto& batch = h.store.writes.front();
        EXPECT_EQ(batch.at(app::grantKey(actionID("h265"))), false);
        auto written = batch.find(app::grantKey(id));
        // A missing key becomes nullopt, meaning repair left "a"'s switch out of the batch.
        EXPECT_EQ(written == batch.end() ? std::nullopt : std::optional<bool>(written->second), c.written);
        EXPECT_EQ(h.registry.list(id).election, c.election);
        // Compares count and duration at once: c.sleeps copies of 200 ms.
        EXPECT_EQ(h.sleeps, std::vector<std::chrono::milliseconds>(c.sleeps, std::chrono::milliseconds(200)));
        EXPECT_EQ(std::count(h.registry.registrations.begin(), h.registry.registrations.end(), id),
                  c.reregistered ? 1 : 0);
        // The expected total is 1 in every row even though two descriptors ship.
        EXPECT_EQ(health, (app::QuickActionHealth{c.attention, 1}));
        for (const auto& line : c.lines)
            EXPECT_TRUE(h.logged(line)) << line;
        // Every written key is remembered.
        auto seeded = h.registrar->seededGrants();
        EXPECT_TRUE(seeded.contains(app::grantKey(actionID("h265"))));
        // Repair stores the current version in every row, first launch and version change
        // included.
        EXPECT_EQ(h.preferences->stringValue(app::kLastRunAppVersionKey), "2.4 (118)");
    }
}

// Registered here, elected, switched on and on the current version, so repair has nothing to
// write.
TEST(LaunchRepair, NothingToGrantAndNoVersionChangeWritesNothing)
{
    RegistrarHarness h(std::vector<FakeAction>{{"a", "Action A"}});
    h.registerHere(actionID("a"));
    h.store.grants[app::grantKey(actionID("a"))] = true;
    h.preferences->set(std::string(app::kLastRunAppVersionKey), "2.4 (118)");
    EXPECT_EQ(h.registrar->repairAtLaunch(), (app::QuickActionHealth{{}, 1}));
    EXPECT_TRUE(h.store.writes.empty());
    // No batch was written, so the refresh notice is absent.
    EXPECT_FALSE(h.logged("registrar: refreshed action registry; relaunch the file manager if the Quick Actions "
                          "menu is stale"));
    EXPECT_TRUE(h.logged("registrar: nothing needs attention after repair (1 authorized action(s))"));
    // Its key was found in the store, so it counts as seeded from now on.
    EXPECT_EQ(h.registrar->seededGrants(), std::set<std::string>{app::grantKey(actionID("a"))});
}

// Without bundle.json repair returns default health and touches nothing: no version stored, no
// listing, no log line.
TEST(LaunchRepair, WithoutABundleNothingRuns)
{
    RegistrarHarness h(std::vector<FakeAction>{{"a", "Action A"}});
    std::filesystem::remove(h.root / "share/kestrova/bundle.json");
    EXPECT_EQ(h.registrar->repairAtLaunch(), app::QuickActionHealth{});
    EXPECT_FALSE(h.preferences->stringValue(app::kLastRunAppVersionKey));
    EXPECT_TRUE(h.registry.listings.empty());
    EXPECT_TRUE(h.sink->messages().empty());
}

// Every write is refused, so "a" never gets its switch and is reported by display name.
TEST(LaunchRepair, AFailedWriteIsLoggedAndTheActionNeedsAttention)
{
    RegistrarHarness h(std::vector<FakeAction>{{"a", "Action A"}});
    h.registerHere(actionID("a"));
    h.store.failWrites = true;
    EXPECT_EQ(h.registrar->repairAtLaunch(), (app::QuickActionHealth{{"Action A"}, 1}));
    EXPECT_TRUE(h.logged("registrar: failed to persist 1 capability/default grant(s)"));
    EXPECT_TRUE(h.registrar->seededGrants().empty()); // nothing written, nothing seeded
}

TEST(GrantPrimitives, SeededSetVersionCheckAndPartition)
{
    RegistrarHarness h(std::vector<FakeAction>{{"a", "Action A"}});
    // "APPEXTENSION-b" is recorded twice but stored once, and the array comes back sorted.
    h.registrar->recordSeededGrants({{"APPEXTENSION-z", false}, {"APPEXTENSION-b", true}});
    h.registrar->recordSeededKeys({"APPEXTENSION-b"});
    auto stored = h.preferences->arrayValue(app::kSeededGrantsKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (presets::PreferenceValue::Array{"APPEXTENSION-b", "APPEXTENSION-z"}));

    // Each half keeps input order: x and y were never seeded, b and z were.
    auto [never, seen] = app::QuickActionRegistrar::partitionByKey({"x", "b", "y", "z"}, h.registrar->seededGrants());
    EXPECT_EQ(never, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"b", "z"}));

    EXPECT_FALSE(h.registrar->appVersionChanged()); // first run records
    // A second call with the same bundle is still no change.
    EXPECT_FALSE(h.registrar->appVersionChanged());
    // Rewrites bundle.json with build 119, so the next check sees a change and logs the old and
    // new versions.
    makeRoot(h.root, {{"a", "Action A"}}, "2.4", "119");
    EXPECT_TRUE(h.registrar->appVersionChanged());
    EXPECT_TRUE(h.logged("app version 2.4 (118) → 2.4 (119)"));

    h.registrar->migrateLegacyGrants(); // no legacy switches here: done at once
    // The migration flag is stored even though there was nothing to migrate.
    EXPECT_EQ(h.preferences->boolValue(app::kDidMigrateGrantsKey), true);
}

} // namespace
} // namespace kestrova::test
