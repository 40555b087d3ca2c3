/*
 * Tests how stored preset JSON is read tolerantly and then resolved into the list of presets.
 * PresetParameters::decode and CustomPreset::decodeRepairing are checked case by case. Unreadable
 * members keep a default and their keys go into a DecodeRepairLog, while any input that is not an
 * object gives nullopt. The PresetResolver tests then cover the filename suffix rules and
 * decodeDocuments. The suffix rules are the slug of a custom name and the quality-driven suffix of
 * an edited built-in. decodeDocuments turns the overrides and customs documents into a resolver
 * whose resolve() lists the built-ins followed by the customs, and whose preset() finds one by id.
 */
#include "presets_model/preset_resolver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova::presets {
namespace {

using Json = nlohmann::json;
using engine::Preset;

// Looks up a shipped preset by id. A missing id fails the current test through EXPECT_NE but still
// returns the first built-in, so the caller gets a valid reference instead of dereferencing null.
const Preset& builtIn(std::string_view id)
{
    const Preset* preset = builtInPreset(id);
    EXPECT_NE(preset, nullptr) << id;
    return preset ? *preset : Preset::builtIns().front();
}

TEST(ToleratedParameters, UnreadableMembersKeepTheirDefaultAndAreRecorded)
{
    // Each case gives the stored text, the keys expected in the log, and the quality and fps
    // expected after decoding. Quality 23 and an absent fps are what a missing or unreadable
    // member leaves behind.
    struct Case {
        const char* json;
        KeySet recorded;
        std::int64_t quality = 23;
        std::optional<std::int64_t> fps;
    };
    // The cases pin the rules. A whole number is accepted even when written as 28.0, and an
    // out-of-range value such as -5 passes through. Fractions, strings, null, booleans and numbers
    // beyond int64 such as 1e30 are replaced and recorded. A null fps means no fps and is not
    // recorded, unlike a null quality. Unknown members such as extra are ignored without a record.
    const Case cases[] = {
        {"{}", {}},
        {R"({"quality":28})", {}, 28},
        {R"({"quality":28.0})", {}, 28}, // a whole number is an integer
        {R"({"quality":-5})", {}, -5},   // ranges are the repair's business
        {R"({"quality":28.5})", {"quality"}},
        {R"({"quality":"28"})", {"quality"}},
        {R"({"quality":null})", {"quality"}},
        {R"({"quality":1e30})", {"quality"}},
        {R"({"quality":true})", {"quality"}},
        {R"({"fps":null})", {}},
        {R"({"fps":24})", {}, 23, 24},
        {R"({"fps":"ten"})", {"fps"}},
        {R"({"fps":[24]})", {"fps"}},
        {R"({"scaleMode":"P720","lossyMode":"max"})", {"scaleMode", "lossyMode"}},
        {R"({"scaleValue":"720","lossyLevel":{},"optimizeGif":1})", {"scaleValue", "lossyLevel", "optimizeGif"}},
        {R"({"speedPreset":5,"dither":null,"extra":"ignored"})", {"speedPreset", "dither"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        DecodeRepairLog log;
        auto params = PresetParameters::decode(Json::parse(c.json), &log);
        ASSERT_TRUE(params.has_value());
        // The whole record is compared, so one extra or one missing key fails the case.
        EXPECT_EQ(log.snapshot(), c.recorded);
        EXPECT_EQ(params->quality, c.quality);
        EXPECT_EQ(params->fps, c.fps);
        // Without a log the reading is just as tolerant.
        EXPECT_EQ(PresetParameters::decode(Json::parse(c.json), nullptr), params);
    }
}

TEST(ToleratedParameters, ReadMembersAreTakenAndOnlyObjectsRead)
{
    // Every member holds a readable value of its type, so each field of the result must equal what
    // was written, with scaleMode and lossyMode mapped to their enum cases by name.
    auto params = PresetParameters::decode(Json::parse(R"({"quality":40,"fps":12,"scaleMode":"fitWidth",
        "scaleValue":640,"speedPreset":"slow","dither":"bayer","lossyMode":"level","lossyLevel":80,
        "optimizeGif":false})"), nullptr);
    PresetParameters expected;
    expected.quality = 40;
    expected.fps = 12;
    expected.scaleMode = PresetParameters::ScaleMode::fitWidth;
    expected.scaleValue = 640;
    expected.speedPreset = "slow";
    expected.dither = "bayer";
    expected.lossyMode = PresetParameters::LossyMode::level;
    expected.lossyLevel = 80;
    expected.optimizeGif = false;
    EXPECT_EQ(params, expected);

    // A JSON value that is not an object gives nullopt and records nothing, since there are no
    // members to replace.
    for (const char* text : {"42", "[]", "\"x\"", "null", "true"}) {
        SCOPED_TRACE(text);
        DecodeRepairLog log;
        EXPECT_EQ(PresetParameters::decode(Json::parse(text), &log), std::nullopt);
        EXPECT_TRUE(log.snapshot().empty());
    }
}

// Checks the shape of a generated id: the 7-byte prefix custom- followed by 36 characters of
// upper-case hex with hyphens. Lower-case hex digits fail the check.
bool isUpperUuidId(const std::string& id)
{
    if (id.size() != 7 + 36 || id.rfind("custom-", 0) != 0)
        return false;
    for (std::size_t i = 7; i < id.size(); ++i) {
        char c = id[i];
        // Hyphen positions are counted from the start of the id, so 7 + 8 is the ninth character
        // after the prefix.
        bool hyphen = i == 7 + 8 || i == 7 + 13 || i == 7 + 18 || i == 7 + 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

TEST(ToleratedCustomPreset, CurrentObjectsRecordEveryReplacedKey)
{
    struct Case {
        const char* json;
        KeySet recorded;
        const char* id; // nullptr: a new one
        const char* name;
        PresetFormat format;
        std::optional<std::int64_t> schemaVersion;
    };
    // An unreadable or missing id is replaced by a generated one, a missing name becomes Preset,
    // and an unknown or non-string format becomes h264. A missing or non-object parameters member
    // is recorded. The format match is case-sensitive, since H264 is rejected. A missing
    // schemaVersion reads as 1, while 0 and -3 are kept as they are.
    const Case cases[] = {
        {R"({"id":"a","name":"n","format":"vp9","parameters":{}})", {}, "a", "n", PresetFormat::vp9, 1},
        {R"({"schemaVersion":0,"id":"a","name":"n","format":"gif","parameters":{}})", {}, "a", "n", PresetFormat::gif, 0},
        {R"({"schemaVersion":-3,"id":"a","name":"n","format":"gif","parameters":{}})", {}, "a", "n", PresetFormat::gif, -3},
        {R"({"name":"n","format":"gif","parameters":{}})", {"id"}, nullptr, "n", PresetFormat::gif, 1},
        {R"({"id":7,"name":"n","format":"gif","parameters":{}})", {"id"}, nullptr, "n", PresetFormat::gif, 1},
        {R"({"id":"a","format":"gif","parameters":{}})", {"name"}, "a", "Preset", PresetFormat::gif, 1},
        {R"({"id":"a","name":"n","format":"H264","parameters":{}})", {"format"}, "a", "n", PresetFormat::h264, 1},
        {R"({"id":"a","name":"n","format":3,"parameters":{}})", {"format"}, "a", "n", PresetFormat::h264, 1},
        {R"({"id":"a","name":"n","format":"av1"})", {"parameters"}, "a", "n", PresetFormat::av1, 1},
        {R"({"id":"a","name":"n","format":"av1","parameters":"fast"})", {"parameters"}, "a", "n", PresetFormat::av1, 1},
        // The parameters' own replaced keys go into the same log.
        {R"({"id":"a","name":"n","format":"gif","parameters":{"fps":"x","dither":1}})", {"fps", "dither"}, "a", "n",
         PresetFormat::gif, 1},
        {"{}", {"id", "name", "format", "parameters"}, nullptr, "Preset", PresetFormat::h264, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        DecodeRepairLog log;
        auto preset = CustomPreset::decodeRepairing(Json::parse(c.json), &log);
        ASSERT_TRUE(preset.has_value());
        EXPECT_EQ(log.snapshot(), c.recorded);
        if (c.id)
            EXPECT_EQ(preset->id, c.id);
        else
            EXPECT_TRUE(isUpperUuidId(preset->id)) << preset->id;
        EXPECT_EQ(preset->name, c.name);
        EXPECT_EQ(preset->format, c.format);
        EXPECT_EQ(preset->schemaVersion, c.schemaVersion);
        // For these objects no raw copy is kept and no id write-back is asked for, even when the
        // id was generated during this decode.
        EXPECT_FALSE(preset->unsupportedBlob.has_value());
        EXPECT_FALSE(preset->needsIDWriteBack);
    }
}

TEST(ToleratedCustomPreset, MissingParametersTakeTheFormatsDefaults)
{
    auto preset = CustomPreset::decodeRepairing(Json::parse(R"({"id":"a","name":"n","format":"gif"})"), nullptr);
    ASSERT_TRUE(preset.has_value());
    // Without a parameters member the preset takes the defaults of its own format, here gif, not
    // the H.264 ones.
    EXPECT_EQ(preset->parameters, PresetParameters::defaults(PresetFormat::gif));
}

TEST(ToleratedCustomPreset, NewerObjectsAreKeptWholeAndRecordNothing)
{
    // schemaVersion 3 is newer than the current version, so this object is kept whole despite its
    // numeric name, out-of-range quality and unknown future member.
    const Json stored = Json::parse(
        R"({"schemaVersion":3,"format":"h265","parameters":{"quality":99},"name":7,"future":{"x":[1,2.5]}})");
    DecodeRepairLog log;
    auto preset = CustomPreset::decodeRepairing(stored, &log);
    ASSERT_TRUE(preset.has_value());
    // Nothing is recorded for a newer object, even though its name is replaced and its id
    // generated.
    EXPECT_TRUE(log.snapshot().empty());
    EXPECT_EQ(preset->schemaVersion, 3);
    EXPECT_TRUE(preset->isReadOnly());
    EXPECT_EQ(preset->name, "Preset");
    EXPECT_EQ(preset->format, PresetFormat::h265);
    EXPECT_EQ(preset->parameters.quality, 51); // usable, so brought in range
    EXPECT_TRUE(isUpperUuidId(preset->id)) << preset->id;
    // The generated id must be stored back, since the kept object had none.
    EXPECT_TRUE(preset->needsIDWriteBack);

    // The encoded form is the stored object unchanged apart from the added id, so future and the
    // quality 99 survive; only the in-memory parameters were clamped.
    Json expected = stored;
    expected["id"] = preset->id;
    EXPECT_EQ(Json::parse(preset->encode().dump()), expected);

    // Once written back, the id sticks and nothing more needs writing.
    auto reread = CustomPreset::decodeRepairing(Json::parse(preset->encode().dump()), nullptr);
    // On the second read the id is present in the object, so it is taken as it is.
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(reread->id, preset->id);
    EXPECT_FALSE(reread->needsIDWriteBack);

    // A schemaVersion that is not a number reads as no version, yet the object is still kept as an
    // unsupported blob. Because its id k is readable, no write-back is needed, and the array
    // parameters fall back to the gif defaults.
    auto textVersion = CustomPreset::decodeRepairing(
        Json::parse(R"({"schemaVersion":"2","id":"k","name":"n","format":"gif","parameters":[]})"), &log);
    ASSERT_TRUE(textVersion.has_value());
    EXPECT_EQ(textVersion->schemaVersion, std::nullopt);
    EXPECT_TRUE(textVersion->unsupportedBlob.has_value());
    EXPECT_EQ(textVersion->parameters, PresetParameters::defaults(PresetFormat::gif));
    EXPECT_FALSE(textVersion->needsIDWriteBack);
    // The log is the same one used above, so this also shows that the second decode added nothing
    // to it.
    EXPECT_TRUE(log.snapshot().empty());
}

TEST(ToleratedCustomPreset, OnlyObjectsAreRead)
{
    // A string, a number, an array and null are all refused outright rather than repaired.
    for (const char* text : {"\"preset\"", "1", "[{}]", "null"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CustomPreset::decodeRepairing(Json::parse(text), nullptr), std::nullopt);
    }
}

TEST(PresetResolver, SuffixSlugKeepsOnlyAsciiLettersAndDigits)
{
    struct Case { const char* name; const char* slug; };
    constexpr Case kCases[] = {
        {"My GIF (small)!", "my-gif-small"},
        {"4K: fast", "4k-fast"},
        {"Clip!!", "clip"},
        {"clip", "clip"},
        {"--clip--", "clip"},
        {"", "custom"},
        {"!!! ???", "custom"},
        {"Caf\u00E9 cr\u00E8me", "caf-cr-me"},   // accented letters separate
        {"\u00C0B", "b"},                         // no leading separator
        {"\u0130stanbul", "i-stanbul"},           // dotted capital I: "i" and a combining dot
        {"\u212Aelvin", "kelvin"},                // the Kelvin sign lower-cases to k
        {"a\xff" "b", "a-b"},                     // a stray byte separates
    };
    for (auto c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PresetResolver::suffixSlug(c.name), c.slug);
    }
}

// However long the name, the suffix leaves the source's name room within 255 bytes.
TEST(PresetResolver, SuffixOfALongNameIsBounded)
{
    // Builds a name of about 4000 bytes from repeated "word ".
    const std::string words = [] {
        std::string text;
        while (text.size() < 4000)
            text += "word ";
        return text;
    }();
    struct Case { std::string name; std::string slug; };
    // The slug is cut at 63 bytes, and a hyphen left at the cut is dropped, so 62 a's, a space and
    // b give 62 a's. The words case keeps twelve "word-" groups, which is 60 bytes, and then the 3
    // bytes "wor". Separators before the first kept character take no room, so 5000 punctuation
    // marks and then x still give x.
    const Case cases[] = {
        {std::string(63, 'a'), std::string(63, 'a')},
        {std::string(64, 'a'), std::string(63, 'a')},
        {std::string(62, 'a') + " b", std::string(62, 'a')}, // no dash left at the cut
        {words, "word-word-word-word-word-word-word-word-word-word-word-word-wor"},
        {std::string(5000, '!') + "x", "x"}, // separators take no room
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 80));
        EXPECT_EQ(PresetResolver::suffixSlug(c.name), c.slug);
    }
    auto customs = Json::array({{{"id", "custom-LONG"}, {"name", words}, {"format", "vp9"}, {"parameters", Json::object()}}});
    // The custom is decoded from a customs document, so its suffix comes from the slug of its
    // stored name.
    auto resolver = PresetResolver::decodeDocuments(std::nullopt, customs.dump());
    auto preset = resolver.preset("custom-LONG");
    ASSERT_TRUE(preset);
    // The suffix is a hyphen plus the slug, so it can be at most one byte longer than the slug
    // limit.
    EXPECT_LE(preset->filenameSuffix().size(), 1 + PresetResolver::kMaximumSuffixSlugLength);
    EXPECT_EQ(preset->displayName(), words.substr(0, 100)); // the name itself is cut to 100 characters
}

TEST(PresetResolver, OverriddenBuiltInSuffixFollowsTheQuality)
{
    struct Case { const char* id; std::int64_t quality; const char* suffix; };
    // The trailing digits of a built-in suffix are replaced by the given quality, and the prefix
    // such as -h264_crf or -h264_vt_q is kept. A quality of 100 simply gives three digits.
    constexpr Case kCases[] = {
        {"mp4-h264", 28, "-h264_crf28"},
        {"mp4-h264", 33, "-h264_crf33"},          // the built-in's own quality
        {"mp4-h264-half", 7, "-h264_half_size_crf7"},
        {"mp4-av1", 32, "-av1_crf32"},            // no crf: the format's default is its own
        {"mp4-av1", 40, "-av1_crf40"},
        {"mp4-h264-vt", 50, "-h264_vt_q50"},
        {"mp4-h264-vt", 70, "-h264_vt_q70"},
        {"webm-vp9", 100, "-vp9_crf100"},
        {"gif-full", 5, "-full_size"},            // GIF suffixes never change
    };
    for (auto c : kCases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.quality));
        const Preset& preset = builtIn(c.id);
        PresetParameters params;
        params.quality = c.quality;
        // Each built-in listed here has a format, so the dereference is expected to hold.
        EXPECT_EQ(PresetResolver::builtInSuffix(preset, params, *builtInFormat(preset)), c.suffix);
    }

    // A suffix without trailing digits stays as it is.
    Preset noDigits("mp4-h264", "x", builtIn("mp4-h264").options(), "-h264_fast", "mp4");
    PresetParameters params;
    params.quality = 20;
    EXPECT_EQ(PresetResolver::builtInSuffix(noDigits, params, PresetFormat::h264), "-h264_fast");
}

TEST(PresetResolver, FilenameSuffixChangesOnlyForEditedBuiltIns)
{
    const Preset& h264 = builtIn("mp4-h264");
    // The baseline is the built-in's shipped options read back as parameters.
    PresetParameters baseline = PresetParameters::fromOptions(h264.options(), PresetFormat::h264);
    PresetParameters edited = baseline;
    edited.quality = 20;
    // When the parameters equal the baseline, the shipped suffix -h264_crf33 comes back; once
    // quality differs, the suffix follows it.
    EXPECT_EQ(PresetResolver::filenameSuffix(h264, baseline, baseline, PresetFormat::h264), "-h264_crf33");
    EXPECT_EQ(PresetResolver::filenameSuffix(h264, baseline, edited, PresetFormat::h264), "-h264_crf20");
    Preset custom("custom-1", "Mine 5", h264.options(), "-mine-5", "mp4");
    // A preset with a custom id keeps its own suffix even when the parameters were edited.
    EXPECT_EQ(PresetResolver::filenameSuffix(custom, baseline, edited, PresetFormat::h264), "-mine-5");
}

TEST(PresetResolver, NothingStoredResolvesToTheBuiltIns)
{
    // Absent documents, unparsable text, an array of overrides, an object of customs, a string and
    // a number all leave the resolver empty without recording a repair.
    for (auto [overrides, customs] : {std::pair<const char*, const char*>{nullptr, nullptr},
                                      {"not json", "{oops"},
                                      {"[]", "{}"},
                                      {"\"text\"", "42"}}) {
        SCOPED_TRACE(overrides ? overrides : "none");
        auto resolver = PresetResolver::decodeDocuments(
            overrides ? std::optional<std::string_view>(overrides) : std::nullopt,
            customs ? std::optional<std::string_view>(customs) : std::nullopt);
        EXPECT_TRUE(resolver.overrides.empty());
        EXPECT_TRUE(resolver.customs.empty());
        EXPECT_TRUE(resolver.repairedSummaries.empty());
        EXPECT_TRUE(resolver.repairedIDs.empty());
        EXPECT_EQ(resolver.resolve(), Preset::builtIns());
    }
    // decodeStored with a null argument also resolves to the built-ins alone.
    EXPECT_EQ(PresetResolver::decodeStored(nullptr).resolve(), Preset::builtIns());
}

TEST(PresetResolver, OverridesOfOtherIdsAreKeptAsReadOrDropped)
{
    // An override for an id that is no built-in is kept, with its readable quality 500 unclamped
    // and its fps replaced. The non-object entry is dropped. Neither reports a repair, and resolve
    // ignores both.
    auto resolver = PresetResolver::decodeDocuments(
        R"({"not-a-built-in":{"quality":500,"fps":"x"},"broken":42})", std::nullopt);
    ASSERT_EQ(resolver.overrides.size(), 1u);
    EXPECT_EQ(resolver.overrides.at("not-a-built-in").quality, 500);
    EXPECT_TRUE(resolver.repairedSummaries.empty());
    EXPECT_EQ(resolver.resolve(), Preset::builtIns());
}

TEST(PresetResolver, AnOverrideOfQualityAloneTakesTheH264DefaultsForTheRest)
{
    // An override is decoded over the H.264 defaults, so a lone quality equals a default
    // PresetParameters with that quality, even for a GIF built-in.
    auto resolver = PresetResolver::decodeDocuments(R"({"gif-small":{"quality":5}})", std::nullopt);
    EXPECT_TRUE(resolver.repairedSummaries.empty());
    PresetParameters expected;
    expected.quality = 5;
    EXPECT_EQ(resolver.overrides.at("gif-small"), expected);
    auto preset = resolver.preset("gif-small");
    ASSERT_TRUE(preset.has_value());
    // The preset's options come from the override converted for the gif format, while its suffix
    // and display name stay those of the built-in.
    EXPECT_EQ(preset->options(), expected.conversionOptions(PresetFormat::gif));
    EXPECT_EQ(preset->filenameSuffix(), "-third_size");
    EXPECT_EQ(preset->displayName(), builtIn("gif-small").displayName());
}

TEST(PresetResolver, LookupFindsTheFirstOfDuplicateIds)
{
    // A custom reusing a built-in id is listed but never returned by lookup, which gives the
    // built-in. Of two customs sharing an id, lookup returns the first, while resolve lists all
    // three after the built-ins.
    auto resolver = PresetResolver::decodeDocuments(std::nullopt, R"([
        {"id":"gif-full","name":"Shadow","format":"gif","parameters":{}},
        {"id":"twin","name":"First","format":"av1","parameters":{}},
        {"id":"twin","name":"Second","format":"vp9","parameters":{}}])");
    auto list = resolver.resolve();
    ASSERT_EQ(list.size(), Preset::builtIns().size() + 3);
    EXPECT_EQ(resolver.preset("gif-full"), builtIn("gif-full"));
    EXPECT_EQ(resolver.preset("twin")->displayName(), "First");
    EXPECT_EQ(list.back().displayName(), "Second");
    // The vp9 format gives the webm extension.
    EXPECT_EQ(list.back().fileExtension(), "webm");
    EXPECT_EQ(resolver.preset("missing"), std::nullopt);
}

} // namespace
} // namespace kestrova::presets
