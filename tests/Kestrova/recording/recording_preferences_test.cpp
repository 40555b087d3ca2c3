// Recording preferences: decoding the stored JSON, normalizing, the stored form and where
// recordings go by default.
#include "Kestrova/recording/recording_folders.h"
#include "Kestrova/recording/recording_preferences.h"

#include "kestrova_base/files/user_folders.h"
#include "presets_model/preferences.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kestrova::app {
namespace {

using presets::PreferenceValue;

// A complete stored object; cases change one key.
nlohmann::json storedObject()
{
    // All nine keys are present and already hold accepted values, so loading this object unchanged
    // yields exactly storedValues().
    return {{"layout", "compact"},       {"systemAudio", true},      {"microphoneID", "mic-1"},
            {"showsCursor", false},      {"showsClicks", true},      {"countdown", 5},
            {"framesPerSecond", 60},     {"maximumDimension", 2560}, {"destinationPath", "/media/rec"}};
}

RecordingPreferences storedValues()
{
    // Aggregate order is layout, systemAudio, microphoneID, showsCursor, showsClicks, countdown,
    // framesPerSecond, maximumDimension, destinationPath, matching storedObject key for key.
    return {RecordingToolbarLayout::compact, true, "mic-1", false, true, 5, 60, 2560, "/media/rec"};
}

PreferenceValue dataOf(const std::string& text)
{
    // The entry is written as Data because load reads that type; the test for another type shows a
    // string entry under the same key gives defaults.
    return PreferenceValue(PreferenceValue::Data(text.begin(), text.end()));
}

class RecordingPreferencesStore : public ::testing::Test {
protected:
    // Goes through a real Preferences entry, so the key and value type used by load are exercised,
    // not just the JSON decoding.
    RecordingPreferences loadText(const std::string& text)
    {
        preferences.set(std::string(kRecordingPreferencesKey), dataOf(text));
        return RecordingPreferences::load(preferences);
    }

    test::TempDir dir;
    // The file sits in the fixture's own temporary directory, and gtest builds a new fixture per
    // test, so no entry leaks between tests.
    presets::Preferences preferences{dir / "preferences.json"};
};

// Loading normalizes instead of rejecting: a countdown of 4 comes back as 3, not the nearest
// value, while 0, 5 and 10 stay. A frame rate of 24 becomes 30, a dimension of 4096 becomes 1920
// while 3840 stays, and an empty or missing microphone becomes nullopt. A relative or empty
// destination becomes empty, and 3840.0 is read as the whole number 3840.
TEST_F(RecordingPreferencesStore, LoadsAndNormalizesEachStoredKey)
{
    struct Case {
        const char* name;
        nlohmann::json change; // merged into the complete object; null removes the key
        RecordingPreferences expected;
    };
    const RecordingPreferences stored = storedValues();
    // Copies stored and sets one member through a pointer-to-member, so each expectation differs
    // from the complete values in only the field named.
    auto with = [&](auto field, auto value) {
        RecordingPreferences copy = stored;
        copy.*field = value;
        return copy;
    };
    const Case cases[] = {
        {"complete", nlohmann::json::object(), stored},
        {"countdown 4", {{"countdown", 4}}, with(&RecordingPreferences::countdown, std::int64_t{3})},
        {"countdown 0 stays", {{"countdown", 0}}, with(&RecordingPreferences::countdown, std::int64_t{0})},
        {"countdown 10 stays", {{"countdown", 10}}, with(&RecordingPreferences::countdown, std::int64_t{10})},
        {"fps 24", {{"framesPerSecond", 24}}, with(&RecordingPreferences::framesPerSecond, std::int64_t{30})},
        {"dimension 4096", {{"maximumDimension", 4096}},
         with(&RecordingPreferences::maximumDimension, std::int64_t{1920})},
        {"dimension 3840 stays", {{"maximumDimension", 3840}},
         with(&RecordingPreferences::maximumDimension, std::int64_t{3840})},
        {"empty microphone", {{"microphoneID", ""}},
         with(&RecordingPreferences::microphoneID, std::optional<std::string>())},
        {"no microphone key", {{"microphoneID", nullptr}},
         with(&RecordingPreferences::microphoneID, std::optional<std::string>())},
        {"relative destination", {{"destinationPath", "Videos/rec"}},
         with(&RecordingPreferences::destinationPath, std::string())},
        {"empty destination", {{"destinationPath", ""}}, with(&RecordingPreferences::destinationPath, std::string())},
        {"unknown key ignored", {{"future", 1}}, stored},
        {"whole number written with a fraction", {{"maximumDimension", 3840.0}},
         with(&RecordingPreferences::maximumDimension, std::int64_t{3840})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh complete object; a null in the change erases the key,
        // which is how the missing-microphone case is built.
        nlohmann::json object = storedObject();
        for (const auto& [key, value] : c.change.items()) {
            if (value.is_null())
                object.erase(key);
            else
                object[key] = value;
        }
        EXPECT_EQ(loadText(object.dump()), c.expected);
    }
}

// One bad key discards the whole object rather than just that field.
TEST_F(RecordingPreferencesStore, AnyMissingOrMistypedKeyGivesAllDefaults)
{
    const RecordingPreferences defaults;
    // microphoneID is left out of this list because its absence is valid, as the
    // missing-microphone case above shows.
    for (const char* key : {"layout", "systemAudio", "showsCursor", "showsClicks", "countdown", "framesPerSecond",
                            "maximumDimension", "destinationPath"}) {
        SCOPED_TRACE(key);
        nlohmann::json object = storedObject();
        object.erase(key);
        EXPECT_EQ(loadText(object.dump()), defaults);
    }
    // Besides plain wrong types, this includes an unknown layout name, the fraction 3.5 (unlike
    // 3840.0 above), 1e30, and the largest 64-bit unsigned value, which no int64 field can hold.
    const std::pair<const char*, nlohmann::json> mistyped[] = {
        {"layout", "wide"},          {"layout", 1},          {"systemAudio", "true"}, {"showsCursor", 1},
        {"countdown", 3.5},          {"countdown", "3"},     {"framesPerSecond", nullptr},
        {"countdown", 1e30},         {"countdown", 18446744073709551615u},
        {"destinationPath", 7},      {"microphoneID", 5},
    };
    for (const auto& [key, value] : mistyped) {
        SCOPED_TRACE(std::string(key) + " = " + value.dump());
        nlohmann::json object = storedObject();
        object[key] = value;
        EXPECT_EQ(loadText(object.dump()), defaults);
    }
    // Text that is not a complete object: empty, an array, a string, a truncated brace, an object
    // with one key only, and two raw bytes that are not JSON.
    for (const char* text : {"", "[]", "\"text\"", "{", "{\"layout\":\"compact\"}", "\xff\xfe"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(loadText(text), defaults);
    }
}

// A string entry under the key reads as defaults, and loading neither removes nor rewrites it, as
// the stringValue check shows.
TEST_F(RecordingPreferencesStore, AnEntryOfAnotherTypeGivesDefaultsAndStaysStored)
{
    preferences.set(std::string(kRecordingPreferencesKey), PreferenceValue(storedObject().dump()));
    EXPECT_EQ(RecordingPreferences::load(preferences), RecordingPreferences{});
    EXPECT_EQ(preferences.stringValue(kRecordingPreferencesKey), storedObject().dump());

    // With no entry at all the result is also the default.
    preferences.remove(kRecordingPreferencesKey);
    EXPECT_EQ(RecordingPreferences::load(preferences), RecordingPreferences{});
}

TEST_F(RecordingPreferencesStore, StoresDataThatSurvivesTheFileAndLeavesOutAnAbsentMicrophone)
{
    RecordingPreferences chosen = storedValues();
    chosen.store(preferences);
    // The flush must succeed before reopening, since the second Preferences reads the file from
    // disk.
    ASSERT_TRUE(preferences.flush());
    presets::Preferences reopened(dir / "preferences.json");
    EXPECT_EQ(RecordingPreferences::load(reopened), chosen);

    // Stored as given: normalizing is for reading.
    RecordingPreferences odd;
    odd.countdown = 4;
    odd.microphoneID.reset();
    // A countdown of 4 would load as 3, but store writes it unchanged, and a reset microphone is
    // not written at all.
    odd.store(preferences);
    const auto data = preferences.dataValue(kRecordingPreferencesKey);
    ASSERT_TRUE(data);
    const auto stored = nlohmann::json::parse(std::string(data->begin(), data->end()));
    // Eight keys: the nine of the complete object minus the absent microphoneID.
    EXPECT_EQ(stored.size(), 8u);
    EXPECT_FALSE(stored.contains("microphoneID"));
    EXPECT_EQ(stored["countdown"], 4);
    // A default-constructed value stores the expanded layout.
    EXPECT_EQ(stored["layout"], "expanded");
}

TEST(RecordingPreferencesNormalize, OnlyFieldsOutsideTheirValuesChange)
{
    // Worked case: countdown -1 becomes 3, frame rate 0 becomes 30, dimension 0 becomes 1920, an
    // empty microphone becomes nullopt and a relative path becomes empty; layout and booleans are
    // untouched.
    RecordingPreferences odd{RecordingToolbarLayout::compact, true, "", false, true, -1, 0, 0, "relative/path"};
    odd.normalize();
    EXPECT_EQ(odd, (RecordingPreferences{RecordingToolbarLayout::compact, true, std::nullopt, false, true, 3, 30,
                                         1920, ""}));
    // Values that are already accepted pass through normalize unchanged.
    RecordingPreferences allowed = storedValues();
    allowed.normalize();
    EXPECT_EQ(allowed, storedValues());
}

TEST(RecordingFolders, VideosFolderComesFromTheUserDirsFile)
{
    const std::filesystem::path home = "/home/ana";
    struct Case {
        const char* text;
        std::optional<std::filesystem::path> expected;
    };
    // $HOME at the start is replaced by home, and comments and other keys are skipped. Leading
    // blanks and spaces around = are allowed, a trailing slash is dropped, an escaped quote is
    // kept, and the last assignment wins. A relative value, $HOMEX, a commented line, an unquoted
    // value or empty text each give nullopt.
    const Case cases[] = {
        {"XDG_VIDEOS_DIR=\"$HOME/Filme\"\n", home / "Filme"},
        {"# comment\nXDG_MUSIC_DIR=\"$HOME/Music\"\n  XDG_VIDEOS_DIR = \"/data/videos/\"\n", "/data/videos"},
        {"XDG_VIDEOS_DIR=\"$HOME/My\\\"Clips\"", home / "My\"Clips"},
        {"XDG_VIDEOS_DIR=\"$HOME\"", home},
        {"XDG_VIDEOS_DIR=\"$HOME/a\"\nXDG_VIDEOS_DIR=\"$HOME/b\"", home / "b"},
        {"XDG_VIDEOS_DIR=\"relative\"", std::nullopt},
        {"XDG_VIDEOS_DIR=\"$HOMEX/a\"", std::nullopt},
        {"#XDG_VIDEOS_DIR=\"/x\"", std::nullopt},
        {"XDG_VIDEOS_DIR=/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseVideosFolder(c.text, home), c.expected);
    }
}

TEST(RecordingFolders, DefaultDestinationAndRecoveryRootFollowTheUserFolders)
{
    test::TempDir dir;
    base::UserFolders folders{dir.path() / "home", dir.path() / "config", dir.path() / "data", std::nullopt};
    RecordingPreferences preferences;
    // With no user-dirs file under config, the destination is home/Videos with the Kestrova
    // Recordings folder beneath it.
    EXPECT_EQ(preferences.defaultDestination(folders), dir.path() / "home" / "Videos" / "Kestrova Recordings");

    std::filesystem::create_directories(dir.path() / "config");
    // Once config/user-dirs.dirs names a videos folder, that folder is used instead, non-ASCII
    // name included.
    test::writeFile(dir.path() / "config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Vidéos\"\n");
    EXPECT_EQ(preferences.defaultDestination(folders), dir.path() / "home" / "Vidéos" / "Kestrova Recordings");

    preferences.destinationPath = "/srv/recordings";
    // A set destinationPath overrides both the file and the fallback.
    EXPECT_EQ(preferences.defaultDestination(folders), std::filesystem::path("/srv/recordings"));
    EXPECT_EQ(recordingRecoveryRoot(folders), dir.path() / "data" / "kestrova" / "Recording Recovery");
    // Working out the recovery root creates no directory.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "kestrova"));
}

} // namespace
} // namespace kestrova::app
