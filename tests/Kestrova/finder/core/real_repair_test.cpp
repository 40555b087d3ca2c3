// One launch repair against the real registry file and file-manager folders of a temporary
// home on a GNOME desktop.
#include "tests/Kestrova/finder/core/finder_test_support.h"

#include "Kestrova/finder/core/bundled_actions.h"
#include "Kestrova/finder/core/quick_action_services.h"
#include "tests/support/fake_tool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrova::test {
namespace {

bool isExecutable(const std::filesystem::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

TEST(RealLaunchRepair, CreatesTheScriptsAndLeavesADeletedOneDeleted)
{
    TempDir dir;
    // The install tree: the shipped descriptors and a bundle.json.
    const auto root = makeRoot(dir / "root", {});
    const std::filesystem::path shipped = std::filesystem::path(KESTROVA_TEST_BINARY_DIR) / "share/kestrova/actions";
    for (const auto& entry : std::filesystem::directory_iterator(shipped))
        std::filesystem::copy_file(entry.path(), root / "share/kestrova/actions" / entry.path().filename());

    app::HostEnvironment environment;
    environment.dataHome = dir / "home/.local/share";
    environment.configHome = dir / "home/.config";
    environment.currentDesktop = "GNOME";
    environment.searchPath = {dir / "bin"};
    std::filesystem::create_directories(dir / "bin");
    writeScript(dir / "bin/nautilus", "exit 0\n");
    presets::Preferences preferences(environment.configHome / "kestrova/preferences.json");
    app::QuickActionServices services(root, environment, preferences, [] { return engine::EncoderCapabilityPolicy{}; });

    const auto health = services.registrar().repairAtLaunch();
    EXPECT_EQ(health, (app::QuickActionHealth{{}, 7})); // hardware H.264 is refused without VA-API

    const auto scripts = environment.dataHome / "nautilus/scripts/Kestrova";
    std::vector<std::string> expected;
    for (const auto& action : app::discoverBundledActions(root)) {
        if (action.presetID == "mp4-h264-vt") {
            EXPECT_FALSE(std::filesystem::exists(scripts / action.name));
            continue;
        }
        expected.push_back(action.name);
        EXPECT_TRUE(isExecutable(scripts / action.name)) << action.name;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderEntries(scripts), expected);

    // The user deletes one script: the next launch leaves it deleted and turns the action off.
    const auto gif = actionID("gif");
    std::string gifName;
    for (const auto& action : app::discoverBundledActions(root)) {
        if (action.id == gif)
            gifName = action.name;
    }
    ASSERT_FALSE(gifName.empty());
    std::filesystem::remove(scripts / gifName);
    const auto again = services.registrar().repairAtLaunch();
    EXPECT_EQ(again, (app::QuickActionHealth{{}, 7}));
    EXPECT_FALSE(std::filesystem::exists(scripts / gifName));
    EXPECT_EQ(services.registry().list(gif).election, app::QuickActionElection::ignored);
    EXPECT_EQ(folderEntries(scripts).size(), 6u);

    // And a switch turns it back on.
    EXPECT_TRUE(services.registrar().setEnabled(gif, true));
    EXPECT_TRUE(isExecutable(scripts / gifName));
}

} // namespace
} // namespace kestrova::test
