/*
 * Tests the one-time copy of selected legacy preference values into the current preferences file.
 * A fixture owns a temporary folder that serves as config home and home, so both file paths land
 * inside it. It writes legacy files with the preferences document serializer and records the
 * legacy file's contents and modification time, which lets each test show the legacy file is never
 * written. The cases cover which keys are copied and by type, values this version cannot read, the
 * completion flag, unreadable legacy files, and a store that sees copied presets.
 */
#include "presets_model/preset_store.h"

#include "kestrova_base/log/logger.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace kestrova::presets {
namespace {

using Data = PreferenceValue::Data;
using Outcome = PresetStore::MigrationOutcome;

// Turns text into bytes, for keys whose values are stored as data documents.
Data bytes(std::string_view text) { return Data(text.begin(), text.end()); }

class LegacyMigrationTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // The XDG config home is dir/config and home is dir, so the current and the legacy file both
    // fall under the temporary folder.
    PreferencesEnvironment environment{(dir / "config").string(), dir.path().string()};
    std::filesystem::path legacyFile = legacyPreferencesFile(environment);

    // Creates the legacy folder and replaces the legacy file with the given values, serialized.
    void writeLegacy(const PreferenceMap& values)
    {
        PreferencesDocument document;
        document.values = values;
        std::filesystem::create_directories(legacyFile.parent_path());
        test::writeFile(legacyFile, document.serialize());
    }
    struct FileState {
        std::string contents;
        timespec modified{};
        // Equal only when the contents and the modification time down to the nanosecond both
        // match, so a rewrite with identical text would still show.
        bool operator==(const FileState& other) const
        {
            return contents == other.contents && modified.tv_sec == other.modified.tv_sec
                   && modified.tv_nsec == other.modified.tv_nsec;
        }
    };
    FileState legacyState() const
    {
        // A failed stat is reported as a test failure and leaves the time zeroed.
        struct stat st {};
        EXPECT_EQ(::stat(legacyFile.c_str(), &st), 0);
        return {test::readFile(legacyFile), st.st_mtim};
    }
};

TEST_F(LegacyMigrationTest, CopiesOnlyWhatTheStoreLacksByType)
{
    struct Case {
        const char* name;
        const char* key;
        std::optional<PreferenceValue> app;
        std::optional<PreferenceValue> legacy;
        std::optional<PreferenceValue> expected;
    };
    const PreferenceValue::Array errors{PreferenceValue("encoder failed"), PreferenceValue(2)};
    // Data keys (customPresets, presetOverrides) copy only data, and it replaces a value here that
    // is not data. The other listed keys keep any value here, whatever its type, and copy a legacy
    // value of any type. Keys not on the list, such as outputMode, are never copied.
    const Case cases[] = {
        {"documents missing here are copied", "customPresets", {}, bytes("[1]"), bytes("[1]")},
        {"a document here is kept", "customPresets", bytes("[2]"), bytes("[1]"), bytes("[2]")},
        {"a legacy document of another type is no document", "customPresets", {}, "[1]", {}},
        {"a value here that is not a document is replaced", "presetOverrides", "{}", bytes("{\"a\":1}"),
         bytes("{\"a\":1}")},
        {"any value here is kept", "uiScale", 1.25, 1.5, 1.25},
        {"even of another type", "uiScale", "large", 1.5, "large"},
        {"missing values are copied whatever their type", "uiScale", {}, "large", "large"},
        {"consent", "diagnosticsConsent", {}, true, true},
        {"recent errors", "recentEngineErrors", {}, errors, errors},
        {"other legacy keys stay behind", "outputMode", {}, "custom", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the config folder clears both the store and the legacy file for each row;
        // writeLegacy then recreates the legacy file.
        std::filesystem::remove_all(dir / "config");
        PreferenceMap legacy;
        if (c.legacy)
            legacy.emplace(c.key, *c.legacy);
        writeLegacy(legacy);
        const FileState before = legacyState();

        Preferences prefs(preferencesFile(environment));
        if (c.app)
            prefs.set(c.key, *c.app);
        // Every row completes, sets the flag, and leaves the legacy file's bytes and time
        // unchanged.
        EXPECT_EQ(PresetStore::migrateLegacyDefaults(prefs, environment), Outcome::migrated);
        EXPECT_EQ(prefs.value(c.key), c.expected);
        EXPECT_EQ(prefs.boolValue(kLegacyMigrationFlagKey), true);
        EXPECT_EQ(legacyState(), before);
    }
}

TEST_F(LegacyMigrationTest, AValueHereThisVersionCannotReadIsNeverReplaced)
{
    writeLegacy({{"uiScale", 1.5}, {"diagnosticsConsent", true}});
    const auto file = preferencesFile(environment);
    std::filesystem::create_directories(file.parent_path());
    // This entry has a type tag this version does not know: contains sees it, but value does not.
    // Migration must not overwrite it with the legacy 1.5.
    test::writeFile(file, R"({"uiScale": {"t": "float16", "v": 1.25}})");
    {
        Preferences prefs(file);
        EXPECT_TRUE(prefs.contains("uiScale"));
        EXPECT_EQ(PresetStore::migrateLegacyDefaults(prefs, environment), Outcome::migrated);
        EXPECT_EQ(prefs.value("uiScale"), std::nullopt);
        EXPECT_EQ(prefs.boolValue("diagnosticsConsent"), true);
    }
    // Once prefs has been destroyed, the file holds the unknown entry exactly as it was written.
    const auto written = nlohmann::json::parse(test::readFile(file));
    EXPECT_EQ(written["uiScale"], nlohmann::json::parse(R"({"t": "float16", "v": 1.25})"));
}

TEST_F(LegacyMigrationTest, RunsOnceAndOnlyOnTheStandardStore)
{
    writeLegacy({{"customPresets", bytes("[]")}, {"uiScale", 1.5}});
    // A Preferences object at any path other than the standard file is refused and gets no keys,
    // not even the flag.
    Preferences other(dir / "elsewhere/preferences.json");
    EXPECT_EQ(PresetStore::migrateLegacyDefaults(other, environment), Outcome::notStandardStore);
    EXPECT_TRUE(other.keys().empty());

    Preferences prefs(preferencesFile(environment));
    prefs.set("uiScale", 1.0);
    EXPECT_EQ(PresetStore::migrateLegacyDefaults(prefs, environment), Outcome::migrated);
    EXPECT_EQ(prefs.dataValue("customPresets"), bytes("[]"));
    // The 1.0 set first is kept, although the legacy file holds 1.5.
    EXPECT_EQ(prefs.doubleValue("uiScale"), 1.0);

    // What appears in the legacy domain later is never copied.
    writeLegacy({{"presetOverrides", bytes("{}")}, {"diagnosticsConsent", true}});
    // Once the flag is set, later legacy contents are ignored.
    EXPECT_EQ(PresetStore::migrateLegacyDefaults(prefs, environment), Outcome::alreadyDone);
    EXPECT_FALSE(prefs.contains("presetOverrides"));
    EXPECT_FALSE(prefs.contains("diagnosticsConsent"));
}

TEST_F(LegacyMigrationTest, AnUnreadableLegacyFileLeavesTheFlagUnsetForTheNextLaunch)
{
    // A memory sink on the shared router collects log records so the migration error can be looked
    // for. It is removed before its records are read.
    auto sink = std::make_shared<base::MemoryLogSink>();
    base::LogRouter::shared().addSink(sink);
    std::filesystem::create_directories(legacyFile.parent_path());
    test::writeFile(legacyFile, "{ this is not json");
    const FileState before = legacyState();

    Preferences prefs(preferencesFile(environment));
    // Unreadable legacy text writes no keys, not even the flag, and leaves the file as it was, so
    // the next call tries again.
    EXPECT_EQ(PresetStore::migrateLegacyDefaults(prefs, environment), Outcome::legacyUnreadable);
    EXPECT_TRUE(prefs.keys().empty());
    EXPECT_EQ(legacyState(), before);
    base::LogRouter::shared().removeSink(sink);
    bool logged = false;
    for (const auto& record : sink->records())
        logged = logged || (record.category == "migration" && record.level == base::LogLevel::error);
    EXPECT_TRUE(logged);

    writeLegacy({{"uiScale", 2.0}});
    // Once the legacy file is valid, the retry migrates.
    EXPECT_EQ(PresetStore::migrateLegacyDefaults(prefs, environment), Outcome::migrated);
    EXPECT_EQ(prefs.doubleValue("uiScale"), 2.0);

    // No legacy domain at all is an empty one: nothing to copy, done for good.
    std::filesystem::remove(legacyFile);
    prefs.remove(kLegacyMigrationFlagKey);
    // With the flag removed and no legacy file, the call still migrates and sets the flag.
    EXPECT_EQ(PresetStore::migrateLegacyDefaults(prefs, environment), Outcome::migrated);
    EXPECT_EQ(prefs.boolValue(kLegacyMigrationFlagKey), true);
}

TEST_F(LegacyMigrationTest, TheStoreReadsPresetsCopiedFromTheLegacyDomain)
{
    // The copied data is a preset array whose one preset has empty parameters.
    writeLegacy({{"customPresets", bytes(R"([{"id":"custom-old","name":"Old","format":"gif","parameters":{}}])")}});
    Preferences prefs(preferencesFile(environment));
    // Constructing the store runs the migration, so the copied preset is visible at once and the
    // flag is set.
    PresetStore store(prefs, std::nullopt, environment);
    ASSERT_EQ(store.customs().size(), 1u);
    EXPECT_EQ(store.customs()[0].id, "custom-old");
    EXPECT_EQ(store.lookupPreset("custom-old")->displayName(), "Old");
    EXPECT_EQ(prefs.boolValue(kLegacyMigrationFlagKey), true);
}

} // namespace
} // namespace kestrova::presets
