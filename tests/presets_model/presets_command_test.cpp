// The command-line tool's preset listing over the user's stored presets.
#include "presets_model/preferences.h"

#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrova::presets {
namespace {

// The exact output expected when only built-in presets exist: one line per preset, its id and
// display name separated by a tab, in this fixed order, each ending in a newline.
constexpr const char* kBuiltInLines = "mp4-h264\tMP4 \u00B7 Compatible (H.264)\n"
                                      "mp4-h264-half\tMP4 \u00B7 Compatible (H.264, \u00BD size)\n"
                                      "gif-small\tGIF \u00B7 Small (\u2153 size)\n"
                                      "gif-full\tGIF \u00B7 Full size\n"
                                      "mp4-av1\tMP4 \u00B7 Smallest (AV1)\n"
                                      "webm-vp9\tWebM \u00B7 Efficient (VP9)\n";

// Turns text into the byte form that Preferences::set stores, so a test can plant raw JSON,
// including invalid entries.
PreferenceValue::Data preferenceBytes(std::string_view text) { return {text.begin(), text.end()}; }

// Runs the tool's "presets" command with XDG_CONFIG_HOME inside the temporary directory, so it
// sees only the preferences planted there; a nonzero exit is reported, but the output is still
// returned for comparison.
std::string listPresets(const test::TempDir& dir)
{
    auto out = test::runCommand({"env", "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                 (test::helpersDir() / "kestrova").string(), "presets"});
    EXPECT_EQ(out.exitCode, 0) << out.output;
    return out.output;
}

std::vector<std::string> folderEntries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator yields entries in no set order, so they are sorted before being compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PresetsCommand, ListsTheBuiltInsWithoutStoredPreferences)
{
    test::TempDir dir;
    EXPECT_EQ(listPresets(dir), kBuiltInLines);
    // Listing must not create the config folder when there is none.
    EXPECT_FALSE(std::filesystem::exists(dir / "config"));
}

TEST(PresetsCommand, ListsStoredCustomPresetsAndNeverWritesThePreferences)
{
    test::TempDir dir;
    PreferencesEnvironment environment{(dir / "config").string(), dir.path().string()};
    const auto file = preferencesFile(environment);
    {
        Preferences prefs(file);
        // A damaged override of a built-in must leave that built-in's listed line unchanged.
        prefs.set("presetOverrides", preferenceBytes(R"({"gif-full":{"fps":"damaged"}})"));
        // Only custom-1 and custom-3 are expected in the listing: custom-2 (format h265) is left
        // out, custom-3 is kept despite a bad parameter, and the tab in custom-1's name is printed
        // as a space, so the id–name separator stays the only tab on the line.
        prefs.set("customPresets", preferenceBytes(R"([
            {"id":"custom-1","name":"Tab\there","format":"gif","parameters":{}},
            {"id":"custom-2","name":"Smaller","format":"h265","parameters":{}},
            {"id":"custom-3","name":"Web","format":"vp9","parameters":{"quality":"bad"}}])"));
    }
    // Contents and modification time are both taken, so that even a rewrite with identical bytes
    // would show up.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const std::string contents = test::readFile(file);

    EXPECT_EQ(listPresets(dir), std::string(kBuiltInLines) + "custom-1\tTab here\ncustom-3\tWeb\n");

    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(test::readFile(file), contents);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // No temporary or backup file may be left beside the preferences.
    EXPECT_EQ(folderEntries(file.parent_path()), std::vector<std::string>{"preferences.json"});

    // An unparsable file lists the built-ins and is left where it is.
    test::writeFile(file, "{ not json");
    EXPECT_EQ(listPresets(dir), kBuiltInLines);
    EXPECT_EQ(folderEntries(file.parent_path()), std::vector<std::string>{"preferences.json"});
}

} // namespace
} // namespace kestrova::presets
