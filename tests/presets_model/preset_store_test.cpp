/*
 * Tests PresetStore, which loads the overrides and customs documents from Preferences, repairs
 * them and writes them back. It serves the effective preset list, filtered by the encoder
 * capability policy. A fixture gives each test a temporary preferences file, with helpers that
 * store and read raw documents by key. The tests cover the repair notice and write-back, a second
 * load that leaves the documents as they are, and edits through setOverride, updateCustomPreset,
 * addCustomPreset and removeCustomPreset. They also cover HEVC blocking, hardware H.264 gated on a
 * probe, observer notices, name limits and the stored external toolchain.
 */
#include "presets_model/preset_store.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace kestrova::presets {
namespace {

using Json = nlohmann::json;
using Data = PreferenceValue::Data;
using engine::Preset;

// The stored parameters object of the H.264 defaults, key by key.
const Json kDefaultParameters = Json::parse(R"({"quality":23,"scaleMode":"original","scaleValue":720,
    "speedPreset":"medium","dither":"sierra2_4a","lossyMode":"off","lossyLevel":20,"optimizeGif":true})");

// Returns a copy of object with key set to value, used to build the expected stored form of a kept
// newer preset once its id has been added.
Json withMember(Json object, const char* key, const Json& value)
{
    object[key] = value;
    return object;
}

// Builds an expected stored parameters object from the H.264 defaults with the given members
// replaced, so each expectation lists only what differs.
Json parameters(const Json& changes)
{
    Json out = kDefaultParameters;
    for (const auto& [key, value] : changes.items())
        out[key] = value;
    return out;
}

class PresetStoreTest : public ::testing::Test {
protected:
    // Declared first so the directory exists before environment and prefs, which are initialised
    // in declaration order, take paths inside it.
    test::TempDir dir;
    PreferencesEnvironment environment{(dir / "config").string(), dir.path().string()};
    // The preferences file is located through environment, so each test works on its own file
    // inside the temporary directory.
    Preferences prefs{preferencesFile(environment), Preferences::Options{std::chrono::hours(1)}};

    // Stores the text's bytes as a data value under key, as the store itself would keep a
    // document.
    void storeDocument(std::string_view key, std::string_view text)
    {
        prefs.set(std::string(key), Data(text.begin(), text.end()));
    }
    // Gives the stored bytes back as a string, or nullopt when the key holds no data value.
    std::optional<std::string> rawDocument(std::string_view key) const
    {
        auto data = prefs.dataValue(key);
        return data ? std::optional(std::string(data->begin(), data->end())) : std::nullopt;
    }
    // A missing key gives a null Json, which compares unequal to both an empty object and an empty
    // array.
    Json document(std::string_view key) const
    {
        auto text = rawDocument(key);
        return text ? Json::parse(*text) : Json();
    }
    // Stores each document again in another (pretty-printed) form, so a rewrite shows.
    void reformatDocuments()
    {
        // Re-serialising with indentation changes the bytes but not the content, so a later
        // rewrite shows as a change in the raw text.
        for (auto key : {PresetResolver::overridesKey, PresetResolver::customsKey})
            storeDocument(key, document(key).dump(2));
    }
};

std::vector<std::string> ids(const std::vector<Preset>& presets)
{
    std::vector<std::string> out;
    for (const auto& preset : presets)
        out.push_back(preset.id());
    return out;
}

// Damaged overrides: an H.265 quality beyond range, an unreadable fps on the full-size GIF, and a
// non-object entry for mp4-h264. There is also an unknown member for VP9, and two ids that are not
// built-ins, one with an unreadable quality and one that is not an object.
constexpr const char* kStoredOverrides = R"({
    "mp4-h265": {"quality": 60},
    "gif-full": {"fps": "ten", "lossyMode": "level", "lossyLevel": 20},
    "mp4-h264": 42,
    "webm-vp9": {"quality": 40, "speedPreset": "slow", "unknown": true},
    "mp4-h264-vt": {"quality": 70},
    "not-a-built-in": {"quality": "x"},
    "also-not-a-built-in": 7
})";

// Damaged customs: a valid preset with an unknown member, and a string and a null that are
// dropped. A preset lacks a name and has an out-of-range quality. One reuses custom-A. A newer
// version-3 preset has no id. One has the unknown format prores and an unreadable fps. One has the
// hardware format h264VT.
constexpr const char* kStoredCustoms = R"([
    {"schemaVersion": 1, "id": "custom-A", "name": "My GIF (small)!", "format": "gif", "unknown": 1,
     "parameters": {"quality": 0, "fps": 12, "scaleMode": "third", "dither": "bayer", "lossyMode": "level",
                    "lossyLevel": 30, "optimizeGif": false}},
    "not a preset",
    {"id": "custom-B", "format": "h264", "parameters": {"quality": 99}},
    {"id": "custom-A", "name": "Duplicate", "format": "vp9", "parameters": {}},
    {"schemaVersion": 3, "name": "Future", "format": "h265", "parameters": {"quality": 99},
     "newThing": {"x": [1, 2.5]}},
    {"id": "custom-C", "name": "Bad format", "format": "prores", "parameters": {"fps": "x"}},
    {"id": "custom-D", "name": "Hardware", "format": "h264VT", "parameters": {"quality": 80}},
    null
])";

TEST_F(PresetStoreTest, DamagedDocumentsAreRepairedReportedAndWrittenBack)
{
    storeDocument(PresetResolver::overridesKey, kStoredOverrides);
    storeDocument(PresetResolver::customsKey, kStoredCustoms);
    // Constructing the store loads, repairs and writes back both documents at once; the document
    // checks below make no further call first.
    PresetStore store(prefs, std::nullopt, environment);

    // One sentence per repaired preset: the overrides first, then the customs in stored order.
    ASSERT_TRUE(store.repairNotice().has_value());
    std::vector<std::string> lines;
    // The notice is split on newlines; the last piece is taken when find returns npos, since
    // substr with npos as its length runs to the end.
    for (std::size_t start = 0;;) {
        std::size_t end = store.repairNotice()->find('\n', start);
        lines.push_back(store.repairNotice()->substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Five lines: three for built-in overrides and two for customs. The override for an id that is
    // no built-in and the dropped unknown members produce no line.
    ASSERT_EQ(lines.size(), 5u);
    // The override lines are compared as a set, so only the order of the customs' lines is pinned.
    EXPECT_EQ(std::set(lines.begin(), lines.begin() + 3),
              (std::set<std::string>{"Preset GIF \u00B7 Full size had invalid values and was repaired",
                                     "Preset MP4 \u00B7 Compatible (H.264) had invalid values and was repaired",
                                     "Preset MP4 \u00B7 Smaller (H.265) had invalid values and was repaired"}));
    // The custom without a name is reported under its repaired name, Preset.
    EXPECT_EQ(lines[3], "Preset Preset had invalid values and was repaired");
    EXPECT_EQ(lines[4], "Preset Bad format had invalid values and was repaired");

    // HEVC is refused, and hardware H.264 until the probe finds it.
    const auto effective = store.effectivePresets();
    // The built-ins allowed by the default policy come first, then the customs in stored order.
    // The newer H.265 custom and the h264VT custom are absent, while both custom-A entries appear.
    EXPECT_EQ(ids(effective), (std::vector<std::string>{"mp4-h264", "mp4-h264-half", "gif-small", "gif-full",
                                                        "mp4-av1", "webm-vp9", "custom-A", "custom-B", "custom-A",
                                                        "custom-C"}));
    struct Expected { std::size_t index; const char* name; const char* suffix; const char* extension; };
    // Entry 0 uses the H.264 defaults with quality 23, which differs from the shipped 33, so its
    // suffix follows. custom-C's repaired format h264 gives mp4.
    const Expected expected[] = {
        {0, "MP4 \u00B7 Compatible (H.264)", "-h264_crf23", "mp4"}, // unreadable entry: H.264 defaults
        {3, "GIF \u00B7 Full size", "-full_size", "gif"},
        {5, "WebM \u00B7 Efficient (VP9)", "-vp9_crf40", "webm"},
        {6, "My GIF (small)!", "-my-gif-small", "gif"},
        {7, "Preset", "-preset", "mp4"},
        {8, "Duplicate", "-duplicate", "webm"},
        {9, "Bad format", "-bad-format", "mp4"},
    };
    for (auto e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(effective[e.index].displayName(), e.name);
        EXPECT_EQ(effective[e.index].filenameSuffix(), e.suffix);
        EXPECT_EQ(effective[e.index].fileExtension(), e.extension);
    }
    EXPECT_EQ(effective[3].options().fps, 10); // "ten" became the GIF default
    EXPECT_EQ(effective[7].options().crf, 63); // clamped to the H.264 range
    // Lookup returns the first of the two custom-A entries.
    EXPECT_EQ(store.lookupPreset("custom-A")->displayName(), "My GIF (small)!");

    // The kept preset was given an id, which it carries in its stored object.
    ASSERT_EQ(store.customs().size(), 6u);
    const CustomPreset& kept = store.customs()[3];
    EXPECT_TRUE(kept.isReadOnly());
    EXPECT_EQ(kept.id.rfind("custom-", 0), 0u);

    // The rewritten overrides hold full parameter objects. The H.265 quality 60 is clamped to 51,
    // the non-object mp4-h264 becomes the defaults, and unknown members are dropped. The
    // not-a-built-in entry becomes the defaults, while also-not-a-built-in is gone.
    const Json expectedOverrides = {
        {"mp4-h265", parameters({{"quality", 51}})},
        {"gif-full", parameters({{"fps", 10}, {"lossyMode", "level"}})},
        {"mp4-h264", kDefaultParameters},
        {"webm-vp9", parameters({{"quality", 40}, {"speedPreset", "slow"}})},
        {"mp4-h264-vt", parameters({{"quality", 70}})},
        {"not-a-built-in", kDefaultParameters},
    };
    EXPECT_EQ(document(PresetResolver::overridesKey), expectedOverrides);

    // Current customs are written with schemaVersion 1 and every parameter filled in. The newer
    // one is written exactly as stored plus its id. custom-D stays in the document although it is
    // absent from the effective list.
    const Json expectedCustoms = Json::array({
        {{"schemaVersion", 1}, {"id", "custom-A"}, {"name", "My GIF (small)!"}, {"format", "gif"},
         {"parameters", parameters({{"quality", 0}, {"fps", 12}, {"scaleMode", "third"}, {"dither", "bayer"},
                                    {"lossyMode", "level"}, {"lossyLevel", 30}, {"optimizeGif", false}})}},
        {{"schemaVersion", 1}, {"id", "custom-B"}, {"name", "Preset"}, {"format", "h264"},
         {"parameters", parameters({{"quality", 63}})}},
        {{"schemaVersion", 1}, {"id", "custom-A"}, {"name", "Duplicate"}, {"format", "vp9"},
         {"parameters", kDefaultParameters}},
        withMember(Json::parse(R"({"schemaVersion":3,"name":"Future","format":"h265","parameters":{"quality":99},
                                   "newThing":{"x":[1,2.5]}})"),
                   "id", kept.id),
        {{"schemaVersion", 1}, {"id", "custom-C"}, {"name", "Bad format"}, {"format", "h264"},
         {"parameters", kDefaultParameters}},
        {{"schemaVersion", 1}, {"id", "custom-D"}, {"name", "Hardware"}, {"format", "h264VT"},
         {"parameters", parameters({{"quality", 80}})}},
    });
    EXPECT_EQ(document(PresetResolver::customsKey), expectedCustoms);

    // Loading the written documents again repairs nothing, writes nothing and keeps the ids.
    reformatDocuments();
    // These raw texts are the reformatted ones, so any rewrite by the second load would change the
    // bytes.
    const auto overridesText = rawDocument(PresetResolver::overridesKey);
    const auto customsText = rawDocument(PresetResolver::customsKey);
    PresetStore again(prefs, std::nullopt, environment);
    EXPECT_EQ(again.repairNotice(), std::nullopt);
    EXPECT_EQ(rawDocument(PresetResolver::overridesKey), overridesText);
    EXPECT_EQ(rawDocument(PresetResolver::customsKey), customsText);
    ASSERT_EQ(again.customs().size(), store.customs().size());
    for (std::size_t i = 0; i < store.customs().size(); ++i) {
        SCOPED_TRACE(i);
        // The first store's copy of the kept preset still asks for an id write-back. The reloaded
        // one finds its id and does not, so the flag is cleared before comparing.
        CustomPreset written = store.customs()[i];
        written.needsIDWriteBack = false;
        EXPECT_TRUE(again.customs()[i] == written);
    }
    EXPECT_EQ(again.effectivePresets(), effective);
}

TEST_F(PresetStoreTest, AKeptPresetThatOnlyNeedsItsIdIsWrittenWithoutANotice)
{
    // A newer object without an id or parameters, and nothing else stored.
    storeDocument(PresetResolver::customsKey, R"([{"schemaVersion":2,"name":"Later","format":"gif"}])");
    PresetStore store(prefs, std::nullopt, environment);
    // The kept object records no repair and so raises no notice, but its generated id still causes
    // the customs to be written, with the overrides written as an empty object.
    EXPECT_EQ(store.repairNotice(), std::nullopt);
    ASSERT_EQ(store.customs().size(), 1u);
    EXPECT_TRUE(store.customs()[0].needsIDWriteBack);
    const Json expected = Json::array(
        {withMember(Json::parse(R"({"schemaVersion":2,"name":"Later","format":"gif"})"), "id", store.customs()[0].id)});
    EXPECT_EQ(document(PresetResolver::customsKey), expected);
    EXPECT_EQ(document(PresetResolver::overridesKey), Json::object());
}

TEST_F(PresetStoreTest, EmptyPreferencesWriteNothingAndListTheBuiltInsThePolicyAllows)
{
    // With nothing stored, the store writes neither key. The effective list is the built-ins
    // without the H.265 ones and hardware H.264, and external HEVC is not configured.
    PresetStore store(prefs, std::nullopt, environment);
    EXPECT_EQ(store.repairNotice(), std::nullopt);
    EXPECT_FALSE(prefs.contains(PresetResolver::overridesKey));
    EXPECT_FALSE(prefs.contains(PresetResolver::customsKey));
    EXPECT_EQ(ids(store.effectivePresets()), (std::vector<std::string>{"mp4-h264", "mp4-h264-half", "gif-small",
                                                                       "gif-full", "mp4-av1", "webm-vp9"}));
    EXPECT_EQ(store.externalSoftwareHEVCStatus(), ExternalSoftwareHEVCStatus(ExternalSoftwareHEVCNotConfigured{}));
}

TEST_F(PresetStoreTest, SettingTheShippedValuesRemovesTheOverride)
{
    const Preset& builtIn = *builtInPreset("mp4-h264");
    // The shipped parameters are the built-in's options read back for H.264.
    const PresetParameters shipped = PresetParameters::fromOptions(builtIn.options(), PresetFormat::h264);
    PresetStore store(prefs, std::nullopt, environment);

    PresetParameters edited = shipped;
    edited.quality = 28;
    // An edited quality is stored as a full parameters object under the built-in's id and changes
    // the suffix.
    store.setOverride(edited, builtIn);
    EXPECT_TRUE(store.hasOverride("mp4-h264"));
    EXPECT_EQ(store.lookupPreset("mp4-h264")->filenameSuffix(), "-h264_crf28");
    EXPECT_EQ(document(PresetResolver::overridesKey), Json({{"mp4-h264", parameters({{"quality", 28}})}}));

    // Setting parameters equal to the shipped ones removes the override instead of storing it, so
    // lookup returns the built-in unchanged.
    store.setOverride(shipped, builtIn);
    EXPECT_FALSE(store.hasOverride("mp4-h264"));
    EXPECT_EQ(store.lookupPreset("mp4-h264"), builtIn);
    EXPECT_EQ(document(PresetResolver::overridesKey), Json::object());

    // Still writes both documents when there was nothing to remove.
    prefs.remove(PresetResolver::overridesKey);
    prefs.remove(PresetResolver::customsKey);
    store.setOverride(shipped, builtIn);
    EXPECT_EQ(document(PresetResolver::overridesKey), Json::object());
    EXPECT_EQ(document(PresetResolver::customsKey), Json::array());
}

TEST_F(PresetStoreTest, NewerPresetsAreNeverRewrittenOrEdited)
{
    // A newer object with unknown members, including a nested object and a fractional number,
    // which must survive a rewrite byte for byte in content.
    const Json newer = Json::parse(R"({"schemaVersion":2,"id":"custom-N","name":"Newer","format":"gif",
        "parameters":{"quality":5,"future":"x"},"colourSpace":{"primaries":"bt2020"},"weight":0.25})");
    const Json zero = Json::parse(R"({"schemaVersion":0,"id":"custom-Z","name":"Zero","format":"av1","parameters":{}})");
    // Stored pretty-printed, so a rewrite of the document would show in its raw bytes.
    storeDocument(PresetResolver::customsKey, Json::array({newer, zero}).dump(2));
    PresetStore store(prefs, std::nullopt, environment);
    const auto before = rawDocument(PresetResolver::customsKey);
    EXPECT_EQ(store.repairNotice(), std::nullopt);

    int notifications = 0;
    store.addObserver([&](const PresetStore::Change&) { ++notifications; });
    // Clearing the blob and setting the version to 1 on the copy does not make the stored preset
    // editable: the update is ignored with no notice, no write and no name change.
    CustomPreset edit = store.customs()[0];
    edit.name = "Edited";
    edit.unsupportedBlob.reset();
    edit.schemaVersion = 1;
    store.updateCustomPreset(edit);
    CustomPreset unknown = edit;
    // An update whose id matches no custom is ignored in the same way.
    unknown.id = "custom-nobody";
    store.updateCustomPreset(unknown);
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(rawDocument(PresetResolver::customsKey), before);
    EXPECT_EQ(store.customs()[0].name, "Newer");

    // A version-0 preset is a current one and takes the edit.
    CustomPreset zeroEdit = store.customs()[1];
    zeroEdit.name = "Zero edited";
    store.updateCustomPreset(zeroEdit);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(store.customs()[1], zeroEdit);

    // Other writes carry the newer object through unchanged.
    store.addCustomPreset();
    const Json written = document(PresetResolver::customsKey);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0], newer);
    EXPECT_EQ(written[1].at("name"), "Zero edited");
    EXPECT_EQ(written[1].at("schemaVersion"), 1);
}

TEST_F(PresetStoreTest, HEVCPresetsAreBlockedNotFound)
{
    // Two HEVC customs, software and hardware, one GIF custom and one hardware H.264 custom.
    storeDocument(PresetResolver::customsKey, R"([
        {"id":"custom-hevc","name":"Mine H.265","format":"h265","parameters":{}},
        {"id":"custom-hevc-hw","name":"Mine hardware H.265","format":"hevcVT","parameters":{}},
        {"id":"custom-gif","name":"Mine GIF","format":"gif","parameters":{}},
        {"id":"custom-hw","name":"Mine hardware H.264","format":"h264VT","parameters":{}}])");
    PresetStore store(prefs, std::nullopt, environment);
    struct Case { const char* id; bool found; bool blocked; };
    // lookupPreset finds only presets the policy allows, and blockedHEVCPreset returns a preset
    // only when it is refused as HEVC. Hardware H.264 presets are therefore neither found nor
    // blocked before the probe, and unknown ids are neither.
    constexpr Case kCases[] = {
        {"mp4-h265", false, true},
        {"mp4-h265-half", false, true},
        {"mp4-h265-vt", false, true},
        {"custom-hevc", false, true},
        {"custom-hevc-hw", false, true},
        {"mp4-h264-vt", false, false}, // refused until the probe, but not an HEVC preset
        {"custom-hw", false, false},
        {"gif-small", true, false},
        {"custom-gif", true, false},
        {"mp4-av1", true, false},
        {"no-such-preset", false, false},
    };
    for (auto c : kCases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(store.lookupPreset(c.id).has_value(), c.found);
        auto blocked = store.blockedHEVCPreset(c.id);
        EXPECT_EQ(blocked.has_value(), c.blocked);
        if (blocked) {
            EXPECT_EQ(blocked->id(), c.id);
        }
    }
    // The blocked result for a built-in is the shipped built-in itself.
    EXPECT_EQ(store.blockedHEVCPreset("mp4-h265"), *builtInPreset("mp4-h265"));

    std::vector<std::string> visible;
    // The visible customs exclude the HEVC ones and the unprobed hardware H.264 one.
    for (const auto& custom : store.visibleCustomPresets())
        visible.push_back(custom.id);
    EXPECT_EQ(visible, std::vector<std::string>{"custom-gif"});

    // The external software source changes nothing: HEVC stays refused.
    PresetStore external(prefs, engine::EncoderCapabilityPolicy{engine::SoftwareHEVCSource::external, true},
                         environment);
    EXPECT_EQ(external.lookupPreset("mp4-h265"), std::nullopt);
    EXPECT_TRUE(external.blockedHEVCPreset("custom-hevc").has_value());
}

TEST_F(PresetStoreTest, HardwareH264AppearsOnlyOnceTheProbeFoundIt)
{
    storeDocument(PresetResolver::customsKey,
                  R"([{"id":"custom-hw","name":"Mine hardware","format":"h264VT","parameters":{"quality":60}}])");
    // With no policy, the hardware H.264 built-in and the h264VT custom are both hidden.
    PresetStore store(prefs, std::nullopt, environment);
    EXPECT_EQ(store.lookupPreset("mp4-h264-vt"), std::nullopt);
    EXPECT_TRUE(store.visibleCustomPresets().empty());

    std::vector<std::vector<std::string>> seen;
    // The observer checks that the change concerns the encoder policy and records the effective
    // list as it stands during the notice.
    store.addObserver([&](const PresetStore::Change& change) {
        EXPECT_TRUE(change.encoderPolicy);
        seen.push_back(ids(store.effectivePresets()));
    });
    store.setHardwareH264Available(false); // no change, no notice
    EXPECT_TRUE(seen.empty());
    // Turning it on notifies once, appends mp4-h264-vt after the other built-ins, and makes the
    // h264VT custom visible.
    store.setHardwareH264Available(true);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::vector<std::string>{"mp4-h264", "mp4-h264-half", "gif-small", "gif-full", "mp4-av1",
                                                 "webm-vp9", "mp4-h264-vt", "custom-hw"}));
    EXPECT_EQ(store.visibleCustomPresets().size(), 1u);
    EXPECT_EQ(store.blockedHEVCPreset("mp4-h264-vt"), std::nullopt);
    // Without a render node argument the policy carries no node.
    EXPECT_EQ(store.encoderPolicy().hardwareH264RenderNode, std::nullopt);
    // The node that encoded in the probe comes with the policy.
    store.setHardwareH264Available(true, "/dev/dri/renderD129");
    // A new node counts as a change although availability was already true, so a second notice
    // follows.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(store.encoderPolicy().hardwareH264RenderNode, std::filesystem::path("/dev/dri/renderD129"));

    // A store built with the probe result already in its policy lists the hardware built-in from
    // the start.
    PresetStore probed(prefs, engine::EncoderCapabilityPolicy{.hardwareH264Available = true}, environment);
    EXPECT_EQ(probed.lookupPreset("mp4-h264-vt"), *builtInPreset("mp4-h264-vt"));
}

TEST_F(PresetStoreTest, ObserversHearAfterStateCacheAndDocumentsAreUpdated)
{
    storeDocument(PresetResolver::customsKey,
                  R"([{"id":"custom-1","name":"One","format":"gif","parameters":{}}])");
    PresetStore store(prefs, std::nullopt, environment);
    (void)store.effectivePresets(); // fill the cache so a stale one would show

    // Each step pairs an operation with checks that run inside the observer during that
    // operation's notice.
    struct Step {
        const char* name;
        std::function<void()> operation;
        std::function<void()> checkInsideObserver;
    };
    const Preset& h264 = *builtInPreset("mp4-h264");
    PresetParameters edited = PresetParameters::fromOptions(h264.options(), PresetFormat::h264);
    edited.quality = 30;
    std::string added;
    auto customNames = [&] {
        std::vector<std::string> names;
        for (const auto& element : document(PresetResolver::customsKey))
            names.push_back(element.at("name"));
        return names;
    };
    // Each check reads the store's state, the effective list and the stored document, so it fails
    // if the notice comes before any of them is updated.
    const Step steps[] = {
        {"add", [&] { added = store.addCustomPreset(); },
         [&] {
             EXPECT_EQ(store.customs().back().name, "New Preset");
             EXPECT_EQ(store.effectivePresets().back().displayName(), "New Preset");
             EXPECT_EQ(customNames(), (std::vector<std::string>{"One", "New Preset"}));
         }},
        {"update",
         [&] {
             CustomPreset renamed = store.customs().back();
             renamed.name = "Renamed";
             store.updateCustomPreset(renamed);
         },
         [&] {
             EXPECT_EQ(store.lookupPreset(added)->displayName(), "Renamed");
             EXPECT_EQ(customNames(), (std::vector<std::string>{"One", "Renamed"}));
         }},
        {"override", [&] { store.setOverride(edited, h264); },
         [&] {
             EXPECT_TRUE(store.hasOverride("mp4-h264"));
             EXPECT_EQ(store.lookupPreset("mp4-h264")->filenameSuffix(), "-h264_crf30");
             EXPECT_TRUE(document(PresetResolver::overridesKey).contains("mp4-h264"));
         }},
        {"revert", [&] { store.removeOverride("mp4-h264"); },
         [&] {
             EXPECT_FALSE(store.hasOverride("mp4-h264"));
             EXPECT_EQ(store.lookupPreset("mp4-h264"), h264);
             EXPECT_EQ(document(PresetResolver::overridesKey), Json::object());
         }},
        {"delete", [&] { store.removeCustomPreset("custom-1"); },
         [&] {
             EXPECT_EQ(store.lookupPreset("custom-1"), std::nullopt);
             EXPECT_EQ(customNames(), std::vector<std::string>{"Renamed"});
         }},
    };
    // A fresh observer is added for each step and removed after it, so each operation must notify
    // exactly once and earlier steps' checks never run again.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        int calls = 0;
        auto id = store.addObserver([&](const PresetStore::Change&) {
            ++calls;
            step.checkInsideObserver();
        });
        step.operation();
        EXPECT_EQ(calls, 1);
        store.removeObserver(id);
    }
}

TEST_F(PresetStoreTest, DeletingRemovesEveryCustomPresetWithThatId)
{
    // The third entry is a newer, read-only object sharing the id custom-X.
    storeDocument(PresetResolver::customsKey, R"([
        {"id":"custom-X","name":"First","format":"gif","parameters":{}},
        {"id":"custom-Y","name":"Other","format":"av1","parameters":{}},
        {"schemaVersion":2,"id":"custom-X","name":"Newer twin","format":"gif"}])");
    PresetStore store(prefs, std::nullopt, environment);
    // Removal takes every entry with the id, including the read-only newer twin, and the document
    // is rewritten without them.
    store.removeCustomPreset("custom-X");
    ASSERT_EQ(store.customs().size(), 1u);
    EXPECT_EQ(store.customs()[0].id, "custom-Y");
    EXPECT_EQ(store.lookupPreset("custom-X"), std::nullopt);
    ASSERT_EQ(document(PresetResolver::customsKey).size(), 1u);
    EXPECT_EQ(document(PresetResolver::customsKey)[0]["name"], "Other");
}

TEST_F(PresetStoreTest, AddedPresetsAreAppendedWithDistinctIds)
{
    PresetStore store(prefs, std::nullopt, environment);
    const std::string first = store.addCustomPreset();
    const std::string second = store.addCustomPreset();
    // Two adds in a row give different ids.
    EXPECT_NE(first, second);
    ASSERT_EQ(store.customs().size(), 2u);
    EXPECT_EQ(store.customs()[0].id, first);
    EXPECT_EQ(store.customs()[1].id, second);
    // An added preset is a current custom named New Preset with format h264 and the H.264
    // defaults.
    EXPECT_EQ(store.customs()[1], CustomPreset::make(second, "New Preset", PresetFormat::h264,
                                                      PresetParameters::defaults(PresetFormat::h264)));
    auto list = ids(store.effectivePresets());
    // The added presets come last in the effective list, in the order they were added.
    EXPECT_EQ(std::vector<std::string>(list.end() - 2, list.end()), (std::vector<std::string>{first, second}));
}

// The editor stores every keystroke as typed; a pasted essay must not reach the file names.
TEST_F(PresetStoreTest, NamesAreHeldToTheirLimit)
{
    const std::string longName(300, 'n');
    storeDocument(PresetResolver::customsKey,
                  Json::array({{{"id", "custom-L"}, {"name", longName}, {"format", "gif"}, {"parameters", Json::object()}}})
                      .dump());
    PresetStore store(prefs, std::nullopt, environment);
    ASSERT_EQ(store.customs().size(), 1u);
    // Loading cuts the 300-character name to 100 characters, reports a repair under the cut name
    // and writes the cut name back.
    EXPECT_EQ(store.customs()[0].name, std::string(100, 'n'));
    EXPECT_EQ(store.repairNotice(), "Preset " + std::string(100, 'n') + " had invalid values and was repaired");
    EXPECT_EQ(document(PresetResolver::customsKey)[0]["name"], std::string(100, 'n'));

    CustomPreset edited = store.customs()[0];
    // An edit with a 150-character name is cut to 100 both in the store and in the written
    // document.
    edited.name = std::string(150, 'm');
    store.updateCustomPreset(edited);
    EXPECT_EQ(store.customs()[0].name, std::string(100, 'm'));
    EXPECT_EQ(document(PresetResolver::customsKey)[0]["name"], std::string(100, 'm'));
}

TEST_F(PresetStoreTest, AnObserverRemovedDuringANoticeIsNotCalled)
{
    PresetStore store(prefs, std::nullopt, environment);
    std::vector<int> calls;
    // The id starts at 0 because the first observer's lambda captures it by reference before the
    // second observer is added.
    PresetStore::ObserverID second = 0;
    store.addObserver([&](const PresetStore::Change&) {
        calls.push_back(1);
        store.removeObserver(second);
    });
    second = store.addObserver([&](const PresetStore::Change&) { calls.push_back(2); });
    store.addCustomPreset();
    store.addCustomPreset();
    // In each notice the first observer runs and removes the second before the second is reached,
    // so only the first hears the two adds.
    EXPECT_EQ(calls, (std::vector<int>{1, 1}));
}

TEST_F(PresetStoreTest, TheStoredToolchainIsReadButNeverHandedOutUnconfirmed)
{
    // A stored external toolchain: the selected directory plus the resolved path, hash and version
    // of ffmpeg and ffprobe.
    const std::string toolchain = R"({"selectedDirectoryPath":"/opt/x","ffmpeg":{"resolvedPath":"/opt/x/ffmpeg",
        "sha256":"00","version":"6"},"ffprobe":{"resolvedPath":"/opt/x/ffprobe","sha256":"11","version":"6"}})";
    storeDocument(PresetStore::kToolchainKey, toolchain);
    // With the external HEVC source selected, the stored toolchain is read and the status is
    // checking. externalSoftwareHEVCTools still gives nothing, because the toolchain has not been
    // confirmed.
    PresetStore store(prefs, engine::EncoderCapabilityPolicy{engine::SoftwareHEVCSource::external}, environment);
    EXPECT_EQ(store.externalSoftwareHEVCStatus(), ExternalSoftwareHEVCStatus(ExternalSoftwareHEVCChecking{}));
    ASSERT_TRUE(store.persistedExternalSoftwareHEVC().has_value());
    EXPECT_EQ(store.persistedExternalSoftwareHEVC()->ffmpeg.resolvedPath, "/opt/x/ffmpeg");
    const engine::Tools bundled{"/b/ffmpeg", "/b/ffprobe", "/b/gifsicle", std::nullopt};
    EXPECT_EQ(store.externalSoftwareHEVCTools(bundled), std::nullopt);

    // A toolchain holding only its directory, loaded without a policy, gives no persisted
    // toolchain and a not-configured status.
    storeDocument(PresetStore::kToolchainKey, R"({"selectedDirectoryPath":"/opt/x"})");
    PresetStore broken(prefs, std::nullopt, environment);
    EXPECT_EQ(broken.externalSoftwareHEVCStatus(), ExternalSoftwareHEVCStatus(ExternalSoftwareHEVCNotConfigured{}));
    EXPECT_EQ(broken.persistedExternalSoftwareHEVC(), std::nullopt);
}

} // namespace
} // namespace kestrova::presets
