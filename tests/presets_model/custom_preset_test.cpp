/*
 * Tests the JSON value copy that keeps preset objects this version cannot read, and the custom
 * preset model built around it. The fragment helper parses text with nlohmann and converts it,
 * failing the test when conversion is refused. The cases cover how numbers become integers or
 * doubles, structural equality, the nesting limit, how a current preset is encoded, and how a kept
 * object from a newer schema is written back. They also cover the stored-schema rule that makes a
 * preset read-only, creation of new presets, and name limits counted in characters.
 */
#include "presets_model/custom_preset.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova::presets {
namespace {

using Json = nlohmann::json;
using V = JSONFragment::Value;

// A refused conversion is reported together with the text, and an empty fragment is returned in
// its place, so the caller's comparison fails instead of throwing.
JSONFragment fragment(const char* text)
{
    auto f = JSONFragment::fromJson(Json::parse(text));
    EXPECT_TRUE(f.has_value()) << text;
    return f.value_or(JSONFragment{});
}

TEST(JSONFragment, ReadsEachJsonValueAsItsCase)
{
    struct Case { const char* text; V expected; };
    // A whole-valued number that fits in int64 becomes an integer, so 2.0, -0.0 and 1e3 read as
    // integers. 2^63 is one past the int64 maximum and stays a double.
    const Case cases[] = {
        {"1", V(std::int64_t{1})},
        {"-1", V(std::int64_t{-1})},
        {"1.5", V(1.5)},
        {"2.0", V(std::int64_t{2})}, // a whole number reads as an integer
        {"-0.0", V(std::int64_t{0})},
        {"1e3", V(std::int64_t{1000})},
        {"9223372036854775807", V(std::int64_t{9223372036854775807})},
        {"9223372036854775808", V(9223372036854775808.0)}, // does not fit: a double
        {"1e300", V(1e300)},
        {"true", V(true)},
        {"false", V(false)},
        {"null", V(JSONFragment::Null{})},
        {"\"2\"", V(std::string("2"))},
        {"[]", V(JSONFragment::Array{})},
        {"{}", V(JSONFragment::Object{})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fragment(c.text), JSONFragment(c.expected));
    }
}

TEST(JSONFragment, EqualityFollowsCaseAndStructure)
{
    struct Case { const char* a; const char* b; bool equal; };
    // Member order in an object is ignored, but order in an array is not. 1 and 1.0 are equal
    // because both read as the integer 1. An extra null member, or a string against a number,
    // makes two values differ.
    constexpr Case kCases[] = {
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},
        {"[1,2]", "[2,1]", false},
        {"[1,[2,[3]]]", "[1,[2,[3]]]", true},
        {"1", "true", false},
        {"1", "1.0", true},
        {"1", "1.5", false},
        {"0.5", "5e-1", true},
        {"null", "null", true},
        {"null", "0", false},
        {R"({"a":1})", R"({"a":1,"b":null})", false},
        {R"({"a":"1"})", R"({"a":1})", false},
    };
    for (auto c : kCases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(fragment(c.a) == fragment(c.b), c.equal);
    }
}

TEST(JSONFragment, RefusesNestingBeyondItsLimit)
{
    // kMaxDepth + 2 nested arrays are refused, while exactly kMaxDepth arrays are accepted.
    std::string deep(JSONFragment::kMaxDepth + 2, '[');
    deep += std::string(JSONFragment::kMaxDepth + 2, ']');
    EXPECT_EQ(JSONFragment::fromJson(Json::parse(deep)), std::nullopt);
    std::string fine(JSONFragment::kMaxDepth, '[');
    fine += std::string(JSONFragment::kMaxDepth, ']');
    EXPECT_TRUE(JSONFragment::fromJson(Json::parse(fine)).has_value());
}

TEST(CustomPreset, CurrentPresetIsWrittenWithSchemaOneAndKnownMembersOnly)
{
    PresetParameters params = PresetParameters::defaults(PresetFormat::gif);
    params.lossyMode = PresetParameters::LossyMode::level;
    params.lossyLevel = 40;
    // The lossy level and a name with quotes show that encoding escapes text and writes every
    // parameter, defaults included.
    CustomPreset preset = CustomPreset::make("custom-1", "Tiny \"GIF\"", PresetFormat::gif, params);
    EXPECT_EQ(preset.schemaVersion, 1);
    EXPECT_FALSE(preset.isReadOnly());
    EXPECT_FALSE(preset.unsupportedBlob.has_value());
    EXPECT_FALSE(preset.needsIDWriteBack);

    auto written = preset.encode();
    // Members come out in a fixed order, starting with schemaVersion 1 and ending with the
    // parameters object.
    EXPECT_EQ(written.dump(),
              R"({"schemaVersion":1,"id":"custom-1","name":"Tiny \"GIF\"","format":"gif","parameters":)"
              R"({"quality":0,"fps":10,"scaleMode":"original","scaleValue":720,"speedPreset":"medium",)"
              R"("dither":"sierra2_4a","lossyMode":"level","lossyLevel":40,"optimizeGif":true}})");

    // Whatever older schema it was read with, this version writes its own.
    for (std::int64_t version : {0, -3}) {
        // A schema version of 1 or below never makes a preset read-only.
        CustomPreset old = preset;
        old.schemaVersion = version;
        EXPECT_FALSE(old.isReadOnly());
        EXPECT_EQ(old.encode()["schemaVersion"], 1);
    }
}

TEST(CustomPreset, KeptObjectIsWrittenBackEqual)
{
    // The stored object mixes nested arrays, null, the double 0.1, a whole-valued 2.0 and a value
    // above int64 range (2^64 - 1). Together they show which values come back exactly as written.
    const char* stored = R"({
        "schemaVersion": 2, "id": "custom-9", "name": "From the future", "format": "av2",
        "parameters": {"quality": 2.0, "grain": [[1, 2.5], [], [[null]]], "tiles": {"x": 4, "y": 4.0}},
        "colorPipeline": {"stages": ["tonemap", {"curve": [0, 0.25, 1.0]}], "enabled": true},
        "ratio": 0.1, "big": 18446744073709551615, "note": null})";
    Json original = Json::parse(stored);
    auto kept = JSONFragment::fromJson(original);
    ASSERT_TRUE(kept.has_value());

    CustomPreset preset;
    preset.id = "custom-9";
    preset.name = "From the future";
    // Schema 2 is above the current version, so once the kept object is attached the preset is
    // read-only.
    preset.schemaVersion = CustomPreset::storedSchema(original).version;
    preset.unsupportedBlob = kept;
    EXPECT_TRUE(preset.isReadOnly());

    // Only the kept object is written: every member with its value, none of the typed fields.
    std::string text = preset.encode().dump();
    // Parsing the text again compares by value. Equal sizes mean no member was added or dropped.
    Json rewritten = Json::parse(text);
    EXPECT_EQ(JSONFragment::fromJson(rewritten), kept);
    EXPECT_EQ(rewritten.size(), original.size());
    EXPECT_EQ(rewritten["format"], "av2");
    EXPECT_EQ(rewritten["parameters"]["grain"], Json::parse("[[1, 2.5], [], [[null]]]"));
    EXPECT_EQ(rewritten["ratio"], 0.1);
    // The out-of-range integer survives only as a double, so it is compared as one.
    EXPECT_EQ(rewritten["big"].get<double>(), 18446744073709551615.0);
    EXPECT_EQ(rewritten["parameters"]["quality"].dump(), "2"); // written back as the integer it is
    // A second pass changes nothing.
    EXPECT_EQ(Json::parse(CustomPreset{preset}.encode().dump()), rewritten);
}

TEST(CustomPreset, StoredSchemaDecidesWhatIsKeptAndWhatIsReadOnly)
{
    struct Case {
        const char* object;
        std::optional<std::int64_t> version;
        bool kept;
    };
    // A missing schemaVersion counts as 1. A whole number gives the version and is kept when above
    // 1. Any other value (text, a fraction, null, a bool, an array) gives no version and is kept.
    const Case cases[] = {
        {R"({"id": "a"})", 1, false},
        {R"({"schemaVersion": 1})", 1, false},
        {R"({"schemaVersion": 0})", 0, false},
        {R"({"schemaVersion": -4})", -4, false},
        {R"({"schemaVersion": 2})", 2, true},
        {R"({"schemaVersion": 2.0})", 2, true},
        {R"({"schemaVersion": 1.0})", 1, false},
        {R"({"schemaVersion": 17})", 17, true},
        {R"({"schemaVersion": "2"})", std::nullopt, true},
        {R"({"schemaVersion": 1.5})", std::nullopt, true},
        {R"({"schemaVersion": null})", std::nullopt, true},
        {R"({"schemaVersion": true})", std::nullopt, true},
        {R"({"schemaVersion": [1]})", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object);
        auto schema = CustomPreset::storedSchema(Json::parse(c.object));
        EXPECT_EQ(schema, (CustomPreset::StoredSchema{c.version, c.kept}));
        // Only the version is copied onto a fresh h264 preset, so read-only follows from the
        // version alone.
        CustomPreset preset = CustomPreset::make("x", "X", PresetFormat::h264, {});
        preset.schemaVersion = schema.version;
        // Read-only exactly when the object is kept.
        EXPECT_EQ(preset.isReadOnly(), c.kept);
    }
}

TEST(CustomPreset, NewPresetAsTheStoreCreatesIt)
{
    CustomPreset a = CustomPreset::makeNew();
    CustomPreset b = CustomPreset::makeNew();
    // The id must be custom- followed by 36 characters of digits, uppercase hex letters and
    // hyphens, and two new presets must get different ids.
    ASSERT_EQ(a.id.size(), std::string("custom-").size() + 36);
    EXPECT_TRUE(a.id.starts_with("custom-"));
    for (char c : a.id.substr(7))
        EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << a.id;
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.name, "New Preset");
    EXPECT_EQ(a.format, PresetFormat::h264);
    EXPECT_EQ(a.parameters, PresetParameters::defaults(PresetFormat::h264));
    EXPECT_EQ(a.schemaVersion, 1);
    EXPECT_FALSE(a.unsupportedBlob.has_value());
    EXPECT_FALSE(a.needsIDWriteBack);

    // Equality covers every field, the kept object included.
    CustomPreset c = a;
    // Copies compare equal, and attaching a different kept object on either side breaks equality.
    EXPECT_EQ(c, a);
    c.unsupportedBlob = fragment(R"({"id": "x"})");
    EXPECT_NE(c, a);
    CustomPreset d = c;
    d.unsupportedBlob = fragment(R"({"id": "y"})");
    EXPECT_NE(c, d);
}

TEST(CustomPreset, NameLengthIsLimitedInCharactersNotBytes)
{
    const std::string accented = "e\u0301"; // one character, two code points
    struct Case { std::string name; std::optional<std::string> message; std::string limited; };
    // Length is counted by character, not code point or byte. 100 pairs of e plus a combining
    // accent make 200 code points and still pass, while 150 two-byte characters are cut to 100. An
    // empty limited field stands for the name coming back unchanged.
    const Case cases[] = {
        {std::string(100, 'a'), std::nullopt, std::string(100, 'a')},
        {std::string(101, 'a'), "Name is longer than 100 characters.", std::string(100, 'a')},
        {[&] { std::string t; for (int i = 0; i < 100; ++i) t += accented; return t; }(), std::nullopt, ""},
        {[&] { std::string t; for (int i = 0; i < 150; ++i) t += "\u00E9"; return t; }(),
         "Name is longer than 100 characters.", [&] { std::string t; for (int i = 0; i < 100; ++i) t += "\u00E9"; return t; }()},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        EXPECT_EQ(CustomPreset::validateName(c.name), c.message);
        // Whatever the input, the limited name must itself pass validation.
        const std::string expected = c.limited.empty() ? c.name : c.limited;
        EXPECT_EQ(CustomPreset::limitedName(c.name), expected);
        EXPECT_EQ(CustomPreset::validateName(CustomPreset::limitedName(c.name)), std::nullopt);
    }
}

} // namespace
} // namespace kestrova::presets
