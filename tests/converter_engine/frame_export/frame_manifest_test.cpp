/*
 * Checks FrameManifest against a fixed golden text. jsonData writes pretty-printed, sorted-key
 * JSON with times rounded to microseconds and absent optionals omitted, or fails on non-finite
 * numbers. decode must rebuild an equal manifest. The make factories do the rounding and derive
 * the source name at construction, so tests compare built values and bytes directly. Strict
 * decoding is probed by editing single keys of the parsed golden document.
 */
#include "converter_engine/frame_export/frame_manifest.h"

#include "converter_engine/frame_export/frame_index.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kestrova::engine {
namespace {

using Reason = FrameManifest::Reason;
using namespace std::chrono;

// Fills every field with times that need rounding, a non-ASCII quoted file name and both kinds of
// optional, so one golden text covers most encoding rules.
FrameManifest sampleManifest()
{
    // Default options supply mode changes, format jpeg and size 1280 to the golden settings; only
    // maxFrames is set here.
    FrameExtractionOptions options;
    options.maxFrames = 24;
    // Nanoseconds since the epoch; the golden text shows them as seconds rounded to microseconds,
    // 1700000000.123457.
    const auto modified = sys_time<nanoseconds>(nanoseconds(1'700'000'000'123'456'789));
    // Only the last path component of location reaches the JSON, as name. Times such as 12.3456785
    // are written as 12.345679, and 4.5000004 as 4.5.
    auto manifest = FrameManifest::make({
        .source = FrameManifest::Source::make({.location = "/home/ana/Vídeos/clíp \"one\".mov",
                                               .bytes = 1'234'567,
                                               .modified = modified,
                                               .durationSeconds = 12.3456785,
                                               .width = 1920,
                                               .height = 1080,
                                               .videoCodec = "h264"}),
        .window = FrameManifest::Window::make(0, 12.3456785),
        .decodedUntil = 12.3456785,
        .settings = FrameManifest::Settings::make(options, FrameAnalysisSettings::defaults()),
        .summary = {3, 2, 1},
        .frames = {FrameManifest::Frame::make({.index = 1,
                                               .file = FrameManifest::frameFileName(1, 0, FrameImageFormat::jpeg),
                                               .time = 0,
                                               .pts = 0,
                                               .timeBase = "1/30000",
                                               .width = 1280,
                                               .height = 720,
                                               .reason = Reason::first,
                                               .changedCells = std::nullopt,
                                               .holdsUntil = 4.5,
                                               .followingSpanPruned = true}),
                   FrameManifest::Frame::make({.index = 2,
                                               .file = FrameManifest::frameFileName(2, 4.5000004,
                                                                                    FrameImageFormat::jpeg),
                                               .time = 4.5000004,
                                               .pts = 135000,
                                               .timeBase = "1/30000",
                                               .width = 1280,
                                               .height = 720,
                                               .reason = Reason::change,
                                               .changedCells = 431,
                                               .holdsUntil = 12.3456785,
                                               .followingSpanPruned = false})},
        .warnings = {FrameWarning::hdrNotToneMapped, FrameWarning::budgetPruned},
    });
    // contactSheets is an optional set after make, so the golden text includes it and later tests
    // can reset it.
    manifest.contactSheets = std::vector<FrameManifest::Sheet>{{"contact-sheet.jpg", 1, 2}};
    return manifest;
}

// Sorted keys, plain slashes, non-ASCII kept, absent optionals left out, no final line break.
constexpr std::string_view kGolden = R"({
  "contactSheets": [
    {
      "file": "contact-sheet.jpg",
      "firstFrame": 1,
      "lastFrame": 2
    }
  ],
  "decodedUntil": 12.345679,
  "frames": [
    {
      "file": "frame-001-0.000s.jpg",
      "followingSpanPruned": true,
      "height": 720,
      "holdsUntil": 4.5,
      "index": 1,
      "pts": 0,
      "reason": "first",
      "time": 0.0,
      "timeBase": "1/30000",
      "width": 1280
    },
    {
      "changedCells": 431,
      "file": "frame-002-4.500s.jpg",
      "followingSpanPruned": false,
      "height": 720,
      "holdsUntil": 12.345679,
      "index": 2,
      "pts": 135000,
      "reason": "change",
      "time": 4.5,
      "timeBase": "1/30000",
      "width": 1280
    }
  ],
  "settings": {
    "analysis": {
      "activitySeconds": 2.0,
      "cellDelta": 12,
      "cutFraction": 0.25,
      "cutHoldSeconds": 0.5,
      "gridLongEdge": 320,
      "minFraction": 0.0003,
      "pruneGapFactor": 2.0,
      "pruneLongEdge": 160,
      "quietFraction": 0.0002,
      "settleSeconds": 0.3,
      "spacingSeconds": 0.25
    },
    "format": "jpeg",
    "maxFrames": 24,
    "maxSize": 1280,
    "mode": "changes"
  },
  "source": {
    "bytes": 1234567,
    "durationSeconds": 12.345679,
    "height": 1080,
    "modified": 1700000000.123457,
    "name": "clíp \"one\".mov",
    "videoCodec": "h264",
    "width": 1920
  },
  "summary": {
    "candidates": 3,
    "kept": 2,
    "prunedByBudget": 1
  },
  "version": 1,
  "warnings": [
    "hdr-not-tone-mapped",
    "budget-pruned"
  ],
  "window": {
    "end": 12.345679,
    "start": 0.0
  }
})";

TEST(FrameManifest, GoldenBytesAndRoundTrip)
{
    const FrameManifest manifest = sampleManifest();
    auto bytes = manifest.jsonData();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, kGolden);
    // Encoding twice must give identical bytes.
    EXPECT_EQ(manifest.jsonData(), bytes);
    // Decoding the golden bytes must rebuild a manifest equal to the original, so the rounding
    // already applied by make survives the round trip.
    auto decoded = FrameManifest::decode(*bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, manifest);
}

TEST(FrameManifest, StillFileNamesAndMicrosecondRounding)
{
    struct Case {
        std::int64_t index;
        double time;
        FrameImageFormat format;
        std::string_view name;
    };
    // The index is zero-padded to three digits but never cut, so 1000 keeps four. Time gets three
    // decimals: 3.14159 becomes 3.142, and a time already rounded to 12.345679 gives 12.346.
    const Case cases[] = {
        {7, 3.14159, FrameImageFormat::jpeg, "frame-007-3.142s.jpg"},
        {1000, 0, FrameImageFormat::png, "frame-1000-0.000s.png"},
        {42, 3600.0005, FrameImageFormat::png, "frame-042-3600.001s.png"},
        {1, roundToMicroseconds(12.3456785), FrameImageFormat::jpeg, "frame-001-12.346s.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FrameManifest::frameFileName(c.index, c.time, c.format), c.name);
    }
    // Frame::make rounds time and holdsUntil to microseconds: 12.3456785 becomes 12.345679, and
    // -0.0000015 becomes -0.000002.
    const auto frame = FrameManifest::Frame::make({.index = 1,
                                                   .file = "f",
                                                   .time = 12.3456785,
                                                   .pts = 0,
                                                   .timeBase = "1/1",
                                                   .width = 1,
                                                   .height = 1,
                                                   .reason = Reason::change,
                                                   .changedCells = std::nullopt,
                                                   .holdsUntil = -0.0000015,
                                                   .followingSpanPruned = false});
    EXPECT_EQ(frame.time, 12.345679);
    EXPECT_EQ(frame.holdsUntil, -0.000002);
    // Window::make rounds both ends the same way: 0.0000005 up to 0.000001, and 1.0000004 down to
    // 1.0.
    EXPECT_EQ(FrameManifest::Window::make(0.0000005, 1.0000004), (FrameManifest::Window{0.000001, 1.0}));
}

TEST(FrameManifest, AbsentOptionalsAreLeftOut)
{
    FrameManifest manifest = sampleManifest();
    // Each reset optional must drop its key. Cleared warnings still write an empty array, and no
    // key may be written as null.
    manifest.contactSheets.reset();
    manifest.source.videoCodec.reset();
    manifest.warnings.clear();
    auto bytes = manifest.jsonData();
    ASSERT_TRUE(bytes);
    const auto json = nlohmann::json::parse(*bytes);
    EXPECT_FALSE(json.contains("contactSheets"));
    EXPECT_FALSE(json["source"].contains("videoCodec"));
    EXPECT_FALSE(json["frames"][0].contains("changedCells"));
    EXPECT_EQ(json["frames"][1]["changedCells"], 431);
    EXPECT_EQ(json["warnings"], nlohmann::json::array());
    EXPECT_EQ(bytes->find("null"), std::string::npos);
    // The text must not end with a line break, matching the golden text.
    EXPECT_NE(bytes->back(), '\n');
    // Missing keys decode back to absent values, so the reduced manifest still round-trips.
    EXPECT_EQ(FrameManifest::decode(*bytes), manifest);
}

TEST(FrameManifest, SourceNameThatIsNotUtf8IsRepaired)
{
    FrameManifest manifest = sampleManifest();
    // Location holds invalid UTF-8: two bytes that cannot start a sequence, and a lead byte cut
    // short by the following dash.
    manifest.source = FrameManifest::Source::make({.location = std::string("/media/clip-\xff\xfe-\xc3.mov"),
                                                   .bytes = 1,
                                                   .modified = {},
                                                   .durationSeconds = 1,
                                                   .width = 2,
                                                   .height = 2,
                                                   .videoCodec = std::nullopt});
    // Each invalid byte becomes one U+FFFD in name at construction, so the encoded text and a
    // decoded copy carry the repaired name.
    EXPECT_EQ(manifest.source.name, "clip-\uFFFD\uFFFD-\uFFFD.mov");
    auto bytes = manifest.jsonData();
    ASSERT_TRUE(bytes);
    EXPECT_NE(bytes->find("\"name\": \"clip-\uFFFD\uFFFD-\uFFFD.mov\""), std::string::npos);
    EXPECT_EQ(FrameManifest::decode(*bytes), manifest);
}

TEST(FrameManifest, NonFiniteTimeCannotBeEncoded)
{
    // Each non-finite value is tried in a per-frame time and in a top-level time.
    const double bad[] = {std::numeric_limits<double>::infinity(), std::nan("")};
    for (double value : bad) {
        FrameManifest manifest = sampleManifest();
        manifest.frames[1].holdsUntil = value;
        // jsonData reports nonFiniteNumber instead of returning bytes.
        EXPECT_EQ(manifest.jsonData(), std::unexpected(FrameManifest::EncodeError::nonFiniteNumber));
        // A fresh sample, so only one field is non-finite in each check.
        manifest = sampleManifest();
        manifest.decodedUntil = value;
        EXPECT_EQ(manifest.jsonData(), std::unexpected(FrameManifest::EncodeError::nonFiniteNumber));
    }
}

TEST(FrameManifest, DecodingIsStrict)
{
    // Each case edits one key of the parsed golden document, setting a value or, for nullopt,
    // removing the key, and then decodes the dumped text.
    const auto golden = nlohmann::json::parse(kGolden);
    struct Case {
        const char* label;
        nlohmann::json::json_pointer pointer;
        std::optional<nlohmann::json> value; // none: remove the key
        bool decodes;
    };
    using P = nlohmann::json::json_pointer;
    // Required keys must exist, not be null and have the exact JSON type, so a string, a fraction
    // or a number given for a number, an integer or a Boolean fails. Reasons, warnings and modes
    // match raw texts case-sensitively. Optional keys may be null or missing, unknown keys are
    // ignored, and a version of 7 still decodes.
    const Case cases[] = {
        {"missing version", P("/version"), std::nullopt, false},
        {"missing frame time", P("/frames/0/time"), std::nullopt, false},
        {"missing analysis value", P("/settings/analysis/cellDelta"), std::nullopt, false},
        {"null required key", P("/window/start"), nlohmann::json(), false},
        {"text for a number", P("/decodedUntil"), "12", false},
        {"fraction for an integer", P("/frames/0/pts"), 1.5, false},
        {"number for a Boolean", P("/frames/0/followingSpanPruned"), 1, false},
        {"unknown reason", P("/frames/0/reason"), "First", false},
        {"unknown warning", P("/warnings/0"), "hdr", false},
        {"unknown mode", P("/settings/mode"), "Changes", false},
        {"frames not an array", P("/frames"), nlohmann::json::object(), false},
        {"sheet not an object", P("/contactSheets/0"), 3, false},
        {"optional codec null", P("/source/videoCodec"), nlohmann::json(), true},
        {"optional sheets missing", P("/contactSheets"), std::nullopt, true},
        {"optional count null", P("/frames/1/changedCells"), nlohmann::json(), true},
        {"unknown key ignored", P("/extra"), "x", true},
        {"version not checked", P("/version"), 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        nlohmann::json document = golden;
        // operator[] with a pointer creates or replaces the value, null included; erase on the
        // parent removes the key named by the last token.
        if (c.value)
            document[c.pointer] = *c.value;
        else
            document[c.pointer.parent_pointer()].erase(c.pointer.back());
        EXPECT_EQ(FrameManifest::decode(document.dump()).has_value(), c.decodes);
    }
    // A top-level array and truncated text both fail rather than decode.
    EXPECT_FALSE(FrameManifest::decode("[1]"));
    EXPECT_FALSE(FrameManifest::decode("{\"version\": 1"));
}

} // namespace
} // namespace kestrova::engine
