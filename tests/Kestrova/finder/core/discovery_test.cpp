// Finding the actions of an install tree, the shipped descriptors, and which actions the
// registrar keeps apart.
#include "tests/Kestrova/finder/core/finder_test_support.h"

#include "Kestrova/finder/core/bundled_actions.h"

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using app::DiscoveredAction;

// Reduces discovered actions to their names in order, so tests can compare the ordering directly.
std::vector<std::string> names(const std::vector<DiscoveredAction>& actions)
{
    std::vector<std::string> out;
    for (const auto& a : actions)
        out.push_back(a.name);
    return out;
}

// Names are ordered naturally and case-insensitively, giving "action 1", "Action 9", "Action 10";
// a descriptor with a non-empty string id but no usable string displayName falls back to its id.
TEST(QuickActionDiscovery, OrdersNamesNaturallyAndKeepsOnlyDescriptorsWithAnID)
{
    TempDir dir;
    // The install tree holds three well-formed descriptors; the files added below are malformed or
    // do not qualify.
    auto root = makeRoot(dir / "root", {{"a10", "Action 10"}, {"a9", "Action 9"}, {"b", "action 1"}});
    const auto folder = root / "share/kestrova/actions";
    writeFile(folder / "noname.json", R"({"id":"com.kestrova.app.action.noname"})");
    writeFile(folder / "numbername.json", R"({"id":"com.kestrova.app.action.numbername","displayName":7})");
    writeFile(folder / "noid.json", R"({"displayName":"Nobody"})");
    writeFile(folder / "emptyid.json", R"({"id":"","displayName":"Empty"})");
    writeFile(folder / "broken.json", R"({"id":"com.kestrova.app.action.broken")");
    writeFile(folder / "array.json", R"(["id"])");
    writeFile(folder / "notes.txt", R"({"id":"com.kestrova.app.action.txt","displayName":"Text"})");
    // A folder whose name ends in .json is skipped, as are the .txt file and the files with no id,
    // an empty id, broken JSON or an array.
    std::filesystem::create_directories(folder / "folder.json");

    const auto actions = app::discoverBundledActions(root);
    EXPECT_EQ(names(actions), (std::vector<std::string>{"action 1", "Action 9", "Action 10",
                                                         "com.kestrova.app.action.noname",
                                                         "com.kestrova.app.action.numbername"}));
    // Only five of the ten entries survive: the three named ones and the two that fall back to
    // their id.
    ASSERT_EQ(actions.size(), 5u);
    // Index 1 is a9; each action carries the descriptor's own path as url and the install tree it
    // came from as root.
    EXPECT_EQ(actions[1].id, actionID("a9"));
    EXPECT_EQ(actions[1].url, folder / "a9.json");
    EXPECT_EQ(actions[1].root, root);
}

// Without the actions folder nothing is discovered, and productBundle rejects a missing
// bundle.json or one whose id is another product's.
TEST(QuickActionDiscovery, MissingFolderOrBundleGivesNothing)
{
    TempDir dir;
    EXPECT_TRUE(app::discoverBundledActions(dir / "nowhere").empty());
    EXPECT_FALSE(app::productBundle(dir / "nowhere"));
    auto root = makeRoot(dir / "root", {});
    writeFile(root / "share/kestrova/bundle.json", R"({"id":"com.example.other","version":"1"})");
    EXPECT_FALSE(app::productBundle(root));
    // A member of the wrong type makes the file unreadable (the presets reader is strict).
    writeFile(root / "share/kestrova/bundle.json", R"({"id":"com.kestrova.app","build":5})");
    EXPECT_FALSE(app::productBundle(root));
    writeFile(root / "share/kestrova/bundle.json", R"({"id":"com.kestrova.app"})");
    auto info = app::productBundle(root);
    ASSERT_TRUE(info);
    // With neither version nor build present, the version text falls back to question marks.
    EXPECT_EQ(info->versionText(), "? (?)");
}

// The eight descriptors the build copies into its share/kestrova/actions.
TEST(QuickActionDiscovery, ShippedDescriptorsNameTheEightActions)
{
    // KESTROVA_TEST_BINARY_DIR is the build tree, which holds the descriptors the build copied
    // into share/kestrova/actions.
    const std::filesystem::path buildRoot = KESTROVA_TEST_BINARY_DIR;
    const auto actions = app::discoverBundledActions(buildRoot);
    std::map<std::string, std::pair<std::string, std::string>> byID;
    for (const auto& a : actions) {
        // Every shipped descriptor has its own display name, so none falls back to its id.
        EXPECT_NE(a.name, a.id);
        // Keyed by id, so the comparison does not depend on discovery order; the transcribe action
        // has an empty preset id.
        byID[a.id] = {a.actionKind, a.presetID};
    }
    const std::map<std::string, std::pair<std::string, std::string>> expected{
        {actionID("h264"), {"convert", "mp4-h264"}},        {actionID("h264-half"), {"convert", "mp4-h264-half"}},
        {actionID("h264-vt"), {"convert", "mp4-h264-vt"}},  {actionID("gif"), {"convert", "gif-small"}},
        {actionID("gif-full"), {"convert", "gif-full"}},    {actionID("av1"), {"convert", "mp4-av1"}},
        {actionID("vp9"), {"convert", "webm-vp9"}},         {actionID("transcribe"), {"transcribe", ""}},
    };
    EXPECT_EQ(byID, expected);
}

TEST(QuickActionDiscovery, ExcludesHEVCAndWhatThePolicyRefuses)
{
    RegistrarHarness h({{"h264", "H.264"},
                        {"h264-vt", "Hardware", "mp4-h264-vt"},
                        {"h265", "HEVC", "mp4-h265"},
                        {"h265-half", "HEVC half", "mp4-h265-half"},
                        {"h265-vt", "HEVC hardware", "mp4-h265-vt"},
                        {"odd", "Unknown preset", "no-such-preset"},
                        {"transcribe", "Transcribe", "", "transcribe"}});
    struct Case {
        bool vaapi;
        std::vector<std::string> statuses;
    };
    const Case cases[] = {
        {false, {"H.264", "Transcribe"}},
        {true, {"H.264", "Hardware", "Transcribe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vaapi);
        // The policy is changed between cases on the same harness, so loadStatuses reads it on
        // each call.
        h.policy.hardwareH264Available = c.vaapi;
        std::vector<std::string> shown;
        for (const auto& s : h.registrar->loadStatuses())
            shown.push_back(s.displayName);
        EXPECT_EQ(shown, c.statuses);
        EXPECT_EQ(h.registrar->discoverBundledActions().size(), 7u); // discovery itself keeps them all
    }
}

// Ownership: an entry pointing at this tree, directly or through a link, is ours; an existing
// other tree is elsewhere; a missing path is unknown. A true grant reads active, a false grant
// disabled.
TEST(QuickActionStatus, StatusesCarryElectionGrantAndOwnership)
{
    RegistrarHarness h({{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}});
    TempDir other;
    // Action a is registered to this tree directly.
    h.registerHere(actionID("a"));
    // Through a symbolic link to this tree: still ours.
    std::filesystem::create_symlink(h.root, h.dir / "link");
    // Action b points at this tree through a symbolic link; the expected ours shows the path is
    // resolved before comparing.
    h.registry.entries[actionID("b")] = {(h.dir / "link").string(), app::QuickActionElection::ignored};
    // Action c points at another existing tree, reported below by its canonical path.
    h.registry.entries[actionID("c")] = {other.path().string(), app::QuickActionElection::enabled};
    h.registry.entries[actionID("d")] = {(h.dir / "deleted-copy").string(), app::QuickActionElection::enabled};
    // Grants are keyed by grantKey of the action id; c and d have no grant and read as absent.
    h.store.grants = {{app::grantKey(actionID("a")), true}, {app::grantKey(actionID("b")), false}};

    const auto statuses = h.registrar->loadStatuses();
    using O = app::QuickActionOwnership;
    const std::vector<app::QuickActionStatus> expected{
        {actionID("a"), "A", app::QuickActionElection::enabled, app::FinderActiveState::active, O::ours()},
        {actionID("b"), "B", app::QuickActionElection::ignored, app::FinderActiveState::disabled, O::ours()},
        {actionID("c"), "C", app::QuickActionElection::enabled, app::FinderActiveState::absent,
         O::elsewhere(std::filesystem::canonical(other.path()).string())},
        {actionID("d"), "D", app::QuickActionElection::enabled, app::FinderActiveState::absent, O::unknown()},
    };
    EXPECT_EQ(statuses, expected);
    // undiscoveredIDs returns the given ids that match no discovered action, here only the made-up
    // one.
    EXPECT_EQ(h.registrar->undiscoveredIDs({actionID("a"), actionID("zzz")}), std::set<std::string>{actionID("zzz")});
}

} // namespace
} // namespace kestrova::test
