/*
 * Unit tests for the preset parameter model. They cover the fixed facts of each output format, the
 * defaults, the validation messages and their order, repair by clamping, the mapping to engine
 * ConversionOptions and back through fromOptions, and JSON encoding. Most cases share one pattern:
 * build PresetParameters::defaults for a format, apply an Edit lambda to it, then check one
 * operation against a table row. Each loop uses SCOPED_TRACE, so a failed row names itself in the
 * test output.
 */
#include "presets_model/preset_parameters.h"

#include "converter_engine/preset.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace kestrova::presets {
namespace {

using engine::ConversionOptions;
using engine::GifLossy;
using engine::OutputFormat;
using engine::Scale;
using engine::VideoCodec;
using F = PresetFormat;
using ScaleMode = PresetParameters::ScaleMode;
using LossyMode = PresetParameters::LossyMode;
using Edit = std::function<void(PresetParameters&)>;

// Checks each format-level query against one table row per format, including the raw-value and
// output-format round trips.
TEST(PresetFormat, FactsOfEveryFormat)
{
    // One row per format; the three flags give the expected results of usesSpeedPreset,
    // usesVideoToolbox and usesLibx265.
    struct Case {
        F format;
        const char* raw;
        const char* name;
        OutputFormat output;
        const char* extension;
        QualityRange range;
        std::int64_t quality;
        bool speed, hardware, x265;
    };
    // Rows must follow the order of kAllPresetFormats because the loop compares by index. Only the
    // two hardware formats use the 1–100 range with default 50, and H.265 alone has the narrower
    // 0–51 range.
    const Case cases[] = {
        {F::gif, "gif", "GIF", OutputFormat::gif(), "gif", {0, 63}, 0, false, false, false},
        {F::h264, "h264", "H.264", OutputFormat::mp4(VideoCodec::h264), "mp4", {0, 63}, 23, true, false, false},
        {F::h265, "h265", "H.265", OutputFormat::mp4(VideoCodec::h265), "mp4", {0, 51}, 28, true, false, true},
        {F::av1, "av1", "AV1", OutputFormat::mp4(VideoCodec::av1), "mp4", {0, 63}, 32, false, false, false},
        {F::vp9, "vp9", "VP9", OutputFormat::webm(VideoCodec::vp9), "webm", {0, 63}, 33, false, false, false},
        {F::h264VT, "h264VT", "H.264 hardware", OutputFormat::mp4(VideoCodec::h264VT), "mp4", {1, 100}, 50, false,
         true, false},
        {F::hevcVT, "hevcVT", "H.265 hardware", OutputFormat::mp4(VideoCodec::hevcVT), "mp4", {1, 100}, 50, false,
         true, false},
    };
    // ASSERT rather than EXPECT, so a format added without a row stops the test before the loop
    // compares mismatched entries.
    ASSERT_EQ(std::size(cases), kAllPresetFormats.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(kAllPresetFormats[i], c.format);
        EXPECT_EQ(rawValue(c.format), c.raw);
        // Parsing the raw string must give back the same format, so the raw strings must all be
        // distinct.
        EXPECT_EQ(presetFormatFromRawValue(c.raw), c.format);
        EXPECT_EQ(displayName(c.format), c.name);
        EXPECT_EQ(outputFormat(c.format), c.output);
        // The output format must map back to the same preset format, so no two formats may share
        // an output format.
        EXPECT_EQ(presetFormatFromOutputFormat(c.output), c.format);
        EXPECT_EQ(fileExtension(c.format), c.extension);
        EXPECT_EQ(qualityRange(c.format), c.range);
        EXPECT_EQ(defaultQuality(c.format), c.quality);
        EXPECT_EQ(usesSpeedPreset(c.format), c.speed);
        EXPECT_EQ(usesVideoToolbox(c.format), c.hardware);
        EXPECT_EQ(usesLibx265(c.format), c.x265);
        // The label follows the hardware flag: hardware formats show a 1–100 scale where higher is
        // better, and all others show CRF where lower is better.
        EXPECT_EQ(qualityLabel(c.format), c.hardware ? "Quality (1–100, higher = better)" : "CRF (lower = better)");
    }
    // Raw parsing is exact and case-sensitive: a capital letter, a trailing space, an empty string
    // or the partial name "hevc" all give nullopt.
    for (const char* bad : {"H264", "hevc", "", "gif "})
        EXPECT_EQ(presetFormatFromRawValue(bad), std::nullopt) << bad;
    // A container and codec pair that no row lists, here WebM with H.264, has no preset format.
    EXPECT_EQ(presetFormatFromOutputFormat(OutputFormat::webm(VideoCodec::h264)), std::nullopt);
}

// Defaults differ between formats only in quality and fps: GIF gets 10 fps and every video format
// leaves fps absent. Every default set must pass validation.
TEST(PresetParameters, DefaultsOfEveryFormatAreValid)
{
    for (F format : kAllPresetFormats) {
        SCOPED_TRACE(rawValue(format));
        PresetParameters p = PresetParameters::defaults(format);
        EXPECT_EQ(p.quality, defaultQuality(format));
        EXPECT_EQ(p.fps, format == F::gif ? std::optional<std::int64_t>(10) : std::nullopt);
        EXPECT_EQ(p.scaleMode, ScaleMode::original);
        EXPECT_EQ(p.scaleValue, 720);
        EXPECT_EQ(p.speedPreset, "medium");
        EXPECT_EQ(p.dither, "sierra2_4a");
        EXPECT_EQ(p.lossyMode, LossyMode::off);
        EXPECT_EQ(p.lossyLevel, 20);
        EXPECT_TRUE(p.optimizeGif);
        // An empty vector from validate means the parameters are valid.
        EXPECT_TRUE(p.validate(format).empty());
    }
}

// validate returns one message per failed check, always in the order quality, frame rate, speed
// preset, dither, lossy level, scale.
TEST(PresetParameters, ValidationMessagesInCheckOrder)
{
    struct Case {
        const char* what;
        F format;
        Edit edit;
        std::vector<std::string> messages;
    };
    // Boundary pairs pin the ranges: 51 passes for H.265 but 52 fails, and 0 fails for hardware
    // but 100 passes. The speed preset is checked only for H.264 and H.265, and the dither only
    // for GIF. The lossy level is checked for any format, but only in level mode. The 2 px minimum
    // applies to fitWidth and fitHeight but not to p720.
    const Case cases[] = {
        {"h264 quality high", F::h264, [](auto& p) { p.quality = 64; }, {"Quality 64 is outside 0–63 for H.264."}},
        {"h265 quality high", F::h265, [](auto& p) { p.quality = 52; }, {"Quality 52 is outside 0–51 for H.265."}},
        {"h265 quality edge", F::h265, [](auto& p) { p.quality = 51; }, {}},
        {"hardware quality low", F::h264VT, [](auto& p) { p.quality = 0; },
         {"Quality 0 is outside 1–100 for H.264 hardware."}},
        {"hevc hardware top", F::hevcVT, [](auto& p) { p.quality = 100; }, {}},
        {"av1 negative", F::av1, [](auto& p) { p.quality = -1; }, {"Quality -1 is outside 0–63 for AV1."}},
        {"gif checks quality", F::gif, [](auto& p) { p.quality = 70; }, {"Quality 70 is outside 0–63 for GIF."}},
        {"fps absent", F::vp9, [](auto& p) { p.fps.reset(); }, {}},
        {"fps 0", F::vp9, [](auto& p) { p.fps = 0; }, {"Frame rate 0 fps is outside 1–60 for VP9."}},
        {"fps 61", F::gif, [](auto& p) { p.fps = 61; }, {"Frame rate 61 fps is outside 1–60 for GIF."}},
        {"fps 60", F::h264, [](auto& p) { p.fps = 60; }, {}},
        {"speed capital h264", F::h264, [](auto& p) { p.speedPreset = "Medium"; },
         {"Speed preset \"Medium\" is not a recognized x264/x265 preset."}},
        {"speed capital h265", F::h265, [](auto& p) { p.speedPreset = "Medium"; },
         {"Speed preset \"Medium\" is not a recognized x264/x265 preset."}},
        {"speed ignored av1", F::av1, [](auto& p) { p.speedPreset = "Medium"; }, {}},
        {"dither gif", F::gif, [](auto& p) { p.dither = "sierra2"; },
         {"Dither \"sierra2\" is not a recognized paletteuse algorithm."}},
        {"dither ignored h264", F::h264, [](auto& p) { p.dither = "sierra2"; }, {}},
        {"lossy -1 level", F::h264, [](auto& p) { p.lossyMode = LossyMode::level; p.lossyLevel = -1; },
         {"Lossy level -1 is outside 0–200."}},
        {"lossy 201 level", F::gif, [](auto& p) { p.lossyMode = LossyMode::level; p.lossyLevel = 201; },
         {"Lossy level 201 is outside 0–200."}},
        {"lossy 201 default", F::gif, [](auto& p) { p.lossyMode = LossyMode::defaultLevel; p.lossyLevel = 201; },
         {}},
        {"lossy 200 level", F::gif, [](auto& p) { p.lossyMode = LossyMode::level; p.lossyLevel = 200; }, {}},
        {"scale fitWidth 1", F::h264, [](auto& p) { p.scaleMode = ScaleMode::fitWidth; p.scaleValue = 1; },
         {"Scale target 1 px is below the 2 px minimum."}},
        {"scale fitHeight -4", F::gif, [](auto& p) { p.scaleMode = ScaleMode::fitHeight; p.scaleValue = -4; },
         {"Scale target -4 px is below the 2 px minimum."}},
        {"scale p720 1", F::h264, [](auto& p) { p.scaleMode = ScaleMode::p720; p.scaleValue = 1; }, {}},
        {"all at once h264", F::h264,
         [](auto& p) {
             // Every field is invalid here, yet five messages are expected: H.264 skips the dither
             // check, so "x" adds nothing.
             p.quality = 99;
             p.fps = 0;
             p.speedPreset = "turbo";
             p.dither = "x";
             p.lossyMode = LossyMode::level;
             p.lossyLevel = 300;
             p.scaleMode = ScaleMode::fitWidth;
             p.scaleValue = 0;
         },
         {"Quality 99 is outside 0–63 for H.264.", "Frame rate 0 fps is outside 1–60 for H.264.",
          "Speed preset \"turbo\" is not a recognized x264/x265 preset.", "Lossy level 300 is outside 0–200.",
          "Scale target 0 px is below the 2 px minimum."}},
        {"all at once gif", F::gif,
         [](auto& p) {
             // Extreme int64 values. The minimum is written as -max - 1 because
             // 9223372036854775808 does not fit a signed literal. The messages must print the full
             // numbers. GIF skips the speed check, so "turbo" adds nothing, while an empty dither
             // is rejected.
             p.quality = -9223372036854775807 - 1;
             p.fps = 9223372036854775807;
             p.speedPreset = "turbo";
             p.dither = "";
             p.lossyMode = LossyMode::level;
             p.lossyLevel = -5;
             p.scaleMode = ScaleMode::fitHeight;
             p.scaleValue = 1;
         },
         {"Quality -9223372036854775808 is outside 0–63 for GIF.",
          "Frame rate 9223372036854775807 fps is outside 1–60 for GIF.",
          "Dither \"\" is not a recognized paletteuse algorithm.", "Lossy level -5 is outside 0–200.",
          "Scale target 1 px is below the 2 px minimum."}},
    };
    // Each case starts from its own format's defaults, so only the edited fields can fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PresetParameters p = PresetParameters::defaults(c.format);
        c.edit(p);
        EXPECT_EQ(p.validate(c.format), c.messages);
    }
}

// repaired clamps out-of-range values to the nearest bound of the format. Any field named in the
// noted set is reset to the format default, and the result reports whether anything was repaired.
TEST(PresetParameters, RepairClampsIntoTheFormatsBounds)
{
    struct Case {
        const char* what;
        F format;
        Edit edit;
        // Field names to reset. The transparent std::less<> comparator lets the set be searched
        // with string views or literals without building a std::string.
        std::set<std::string, std::less<>> noted;
        Edit expected; // applied to the edited values
        // Expected repaired flag. A noted field sets it even when its value does not change.
        bool repaired;
    };
    // Worked cases. hevcVT -5 becomes 1 and 300 becomes 100. A noted valid quality of 10 for AV1
    // still resets to 32. A noted fps resets to 10 for GIF but to absent for H.264. A noted dither
    // on H.264 leaves the value alone, yet the flag is true. Values the validator ignores are
    // kept: level 250 with lossy off, -3 in half mode, "SLOW" for AV1.
    const Case cases[] = {
        {"valid, nothing noted", F::h264, [](auto&) {}, {}, [](auto&) {}, false},
        {"noted dither only", F::h264, [](auto& p) { p.quality = 30; }, {"dither"}, [](auto&) {}, true},
        {"hevcVT -5", F::hevcVT, [](auto& p) { p.quality = -5; }, {}, [](auto& p) { p.quality = 1; }, true},
        {"hevcVT 300", F::hevcVT, [](auto& p) { p.quality = 300; }, {}, [](auto& p) { p.quality = 100; }, true},
        {"h265 52", F::h265, [](auto& p) { p.quality = 52; }, {}, [](auto& p) { p.quality = 51; }, true},
        {"noted quality takes default", F::av1, [](auto& p) { p.quality = 10; }, {"quality"},
         [](auto& p) { p.quality = 32; }, true},
        {"noted fps gif", F::gif, [](auto& p) { p.fps = 30; }, {"fps"}, [](auto& p) { p.fps = 10; }, true},
        {"noted fps h264", F::h264, [](auto& p) { p.fps = 30; }, {"fps"}, [](auto& p) { p.fps.reset(); }, true},
        {"fps 0", F::vp9, [](auto& p) { p.fps = 0; }, {}, [](auto& p) { p.fps = 1; }, true},
        {"fps 240", F::gif, [](auto& p) { p.fps = 240; }, {}, [](auto& p) { p.fps = 60; }, true},
        {"speed h265", F::h265, [](auto& p) { p.speedPreset = "SLOW"; }, {},
         [](auto& p) { p.speedPreset = "medium"; }, true},
        {"speed kept av1", F::av1, [](auto& p) { p.speedPreset = "SLOW"; }, {}, [](auto&) {}, false},
        {"dither gif", F::gif, [](auto& p) { p.dither = "atkinson"; }, {}, [](auto& p) { p.dither = "sierra2_4a"; },
         true},
        {"dither kept vp9", F::vp9, [](auto& p) { p.dither = "atkinson"; }, {}, [](auto&) {}, false},
        {"lossy level 250", F::gif, [](auto& p) { p.lossyMode = LossyMode::level; p.lossyLevel = 250; }, {},
         [](auto& p) { p.lossyLevel = 200; }, true},
        {"lossy level -1", F::h264, [](auto& p) { p.lossyMode = LossyMode::level; p.lossyLevel = -1; }, {},
         [](auto& p) { p.lossyLevel = 0; }, true},
        {"lossy off keeps level", F::gif, [](auto& p) { p.lossyLevel = 250; }, {}, [](auto&) {}, false},
        {"fitWidth 0", F::h264, [](auto& p) { p.scaleMode = ScaleMode::fitWidth; p.scaleValue = 0; }, {},
         [](auto& p) { p.scaleValue = 2; }, true},
        {"half keeps value", F::h264, [](auto& p) { p.scaleMode = ScaleMode::half; p.scaleValue = -3; }, {},
         [](auto&) {}, false},
        {"modes and flag never change", F::gif,
         [](auto& p) {
             // Noting the two modes and the flag resets nothing, because the GIF defaults are
             // expected unchanged apart from these edits, yet the result still counts as repaired.
             p.scaleMode = ScaleMode::third;
             p.lossyMode = LossyMode::defaultLevel;
             p.optimizeGif = false;
         },
         {"scaleMode", "lossyMode", "optimizeGif"}, [](auto&) {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PresetParameters input = PresetParameters::defaults(c.format);
        c.edit(input);
        // Expected values start as a copy of the edited input, so each row lists only the fields
        // repair should change.
        PresetParameters expected = input;
        c.expected(expected);
        auto result = input.repaired(c.format, c.noted);
        EXPECT_EQ(result.parameters, expected);
        EXPECT_EQ(result.repaired, c.repaired);
        // Whatever the input, the repaired parameters must pass validation for the same format.
        EXPECT_TRUE(result.parameters.validate(c.format).empty());
    }
}

// conversionOptions turns parameters into engine options. fitWidth and fitHeight targets rise to
// at least 2. Video formats round them down to even: 1001 becomes 1000, 721 becomes 720 and 3
// becomes 2. GIF keeps odd sizes. A value too large for int saturates to 2147483646, the largest
// even int.
TEST(PresetParameters, MapsToEngineOptions)
{
    struct Case {
        const char* what;
        F format;
        Edit edit;
        Scale scale;
        std::optional<int> fps;
        std::optional<int> crf;
        // Lossy defaults to off, so rows for video formats can leave it out.
        GifLossy lossy = GifLossy::off();
    };
    // The p-modes become fitHeight of their fixed height and ignore scaleValue, as the p720 row
    // with value 5 shows. GIF gets 10 fps when fps is absent and never gets a crf. Video quality
    // becomes a crf clamped into range: 60 becomes 51 for H.265, and 0 becomes 1 for hardware. The
    // lossy level passes through unclamped.
    const Case cases[] = {
        {"h264 defaults", F::h264, [](auto&) {}, Scale::original(), std::nullopt, 23},
        {"fitWidth 1 → 2", F::h264, [](auto& p) { p.scaleMode = ScaleMode::fitWidth; p.scaleValue = 1; },
         Scale::fitWidth(2), std::nullopt, 23},
        {"fitWidth 1001 h264 → even", F::h264,
         [](auto& p) { p.scaleMode = ScaleMode::fitWidth; p.scaleValue = 1001; }, Scale::fitWidth(1000),
         std::nullopt, 23},
        {"fitWidth 1001 gif stays odd", F::gif,
         [](auto& p) { p.scaleMode = ScaleMode::fitWidth; p.scaleValue = 1001; }, Scale::fitWidth(1001), 10,
         std::nullopt},
        {"fitHeight 721 vp9", F::vp9, [](auto& p) { p.scaleMode = ScaleMode::fitHeight; p.scaleValue = 721; },
         Scale::fitHeight(720), std::nullopt, 33},
        {"fitHeight 3 hevcVT", F::hevcVT, [](auto& p) { p.scaleMode = ScaleMode::fitHeight; p.scaleValue = 3; },
         Scale::fitHeight(2), std::nullopt, 50},
        {"fitHeight 3 gif", F::gif, [](auto& p) { p.scaleMode = ScaleMode::fitHeight; p.scaleValue = 3; },
         Scale::fitHeight(3), 10, std::nullopt},
        {"huge width saturates", F::av1,
         [](auto& p) { p.scaleMode = ScaleMode::fitWidth; p.scaleValue = 1LL << 40; }, Scale::fitWidth(2147483646),
         std::nullopt, 32},
        {"p720", F::av1, [](auto& p) { p.scaleMode = ScaleMode::p720; p.scaleValue = 5; }, Scale::fitHeight(720),
         std::nullopt, 32},
        {"p360 gif", F::gif, [](auto& p) { p.scaleMode = ScaleMode::p360; }, Scale::fitHeight(360), 10,
         std::nullopt},
        {"p480", F::h265, [](auto& p) { p.scaleMode = ScaleMode::p480; }, Scale::fitHeight(480), std::nullopt, 28},
        {"p1080", F::h264VT, [](auto& p) { p.scaleMode = ScaleMode::p1080; }, Scale::fitHeight(1080), std::nullopt,
         50},
        {"half", F::h264, [](auto& p) { p.scaleMode = ScaleMode::half; }, Scale::half(), std::nullopt, 23},
        {"third gif", F::gif, [](auto& p) { p.scaleMode = ScaleMode::third; }, Scale::third(), 10, std::nullopt},
        {"gif without fps gets 10", F::gif, [](auto& p) { p.fps.reset(); p.quality = 40; }, Scale::original(), 10,
         std::nullopt},
        {"gif fps kept", F::gif, [](auto& p) { p.fps = 24; }, Scale::original(), 24, std::nullopt},
        {"video fps kept", F::h264, [](auto& p) { p.fps = 30; }, Scale::original(), 30, 23},
        {"crf clamped h265", F::h265, [](auto& p) { p.quality = 60; }, Scale::original(), std::nullopt, 51},
        {"crf clamped hardware", F::h264VT, [](auto& p) { p.quality = 0; }, Scale::original(), std::nullopt, 1},
        {"lossy default", F::gif, [](auto& p) { p.lossyMode = LossyMode::defaultLevel; p.lossyLevel = 7; },
         Scale::original(), 10, std::nullopt, GifLossy::defaultLevel()},
        {"lossy level not clamped", F::gif, [](auto& p) { p.lossyMode = LossyMode::level; p.lossyLevel = 300; },
         Scale::original(), 10, std::nullopt, GifLossy::level(300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PresetParameters p = PresetParameters::defaults(c.format);
        c.edit(p);
        // Non-default values set after each edit show that speed preset, dither and optimizeGif
        // pass through unchanged for every format, even where validation ignores them.
        p.speedPreset = "veryslow";
        p.dither = "bayer";
        p.optimizeGif = false;
        ConversionOptions expected;
        expected.format = outputFormat(c.format);
        expected.scale = c.scale;
        expected.fps = c.fps;
        expected.crf = c.crf;
        expected.preset = "veryslow";
        // The expected trim is always empty, since the parameters have no trim field to map.
        expected.trim = {};
        expected.dither = "bayer";
        expected.lossy = c.lossy;
        expected.optimizeGif = false;
        EXPECT_EQ(p.conversionOptions(c.format), expected);
    }
}

// Every built-in engine preset must map to a preset format and survive the round trip of
// fromOptions then conversionOptions. An absent crf reads as the format's default quality.
TEST(PresetParameters, ReadsEngineOptionsOfEveryBuiltIn)
{
    for (const engine::Preset& builtIn : engine::Preset::builtIns()) {
        SCOPED_TRACE(builtIn.id());
        auto format = presetFormatFromOutputFormat(builtIn.options().format);
        ASSERT_TRUE(format.has_value());
        PresetParameters p = PresetParameters::fromOptions(builtIn.options(), *format);
        EXPECT_EQ(p.quality, builtIn.options().crf.value_or(defaultQuality(*format)));
        // Mapping back differs only where the options left crf (and a GIF's fps) to defaults.
        ConversionOptions expected = builtIn.options();
        // For GIF the mapping adds the default 10 fps when fps is absent and drops any crf. For
        // video it fills an absent crf with the default quality.
        if (*format == F::gif) {
            expected.fps = expected.fps.value_or(10);
            expected.crf.reset();
        } else {
            expected.crf = expected.crf.value_or(static_cast<int>(defaultQuality(*format)));
        }
        EXPECT_EQ(p.conversionOptions(*format), expected);
    }
    // The AV1 and H.264 hardware built-ins are expected to read back quality 32 and 50, which
    // equal those formats' default qualities.
    const auto& av1 = engine::Preset::mp4AV1();
    EXPECT_EQ(PresetParameters::fromOptions(av1.options(), F::av1).quality, 32);
    EXPECT_EQ(PresetParameters::fromOptions(engine::Preset::mp4H264VT().options(), F::h264VT).quality, 50);
}

// fromOptions copies a fitWidth or fitHeight target into scaleValue and keeps 720 for the other
// scales. It copies a lossy level and keeps 20 for the other lossy modes.
TEST(PresetParameters, FromOptionsScaleAndLossy)
{
    struct Case { Scale scale; GifLossy lossy; ScaleMode mode; std::int64_t scaleValue; LossyMode lossyMode; std::int64_t level; };
    const Case cases[] = {
        {Scale::fitHeight(720), GifLossy::off(), ScaleMode::fitHeight, 720, LossyMode::off, 20},
        {Scale::fitWidth(333), GifLossy::level(80), ScaleMode::fitWidth, 333, LossyMode::level, 80},
        {Scale::original(), GifLossy::defaultLevel(), ScaleMode::original, 720, LossyMode::defaultLevel, 20},
        {Scale::half(), GifLossy::level(0), ScaleMode::half, 720, LossyMode::level, 0},
        {Scale::third(), GifLossy::off(), ScaleMode::third, 720, LossyMode::off, 20},
    };
    for (const auto& c : cases) {
        // The options are otherwise fixed, so each row varies only scale and lossy. No crf is
        // assigned, and the expected quality is GIF's default of 0.
        ConversionOptions options;
        options.format = OutputFormat::gif();
        options.scale = c.scale;
        options.fps = 12;
        options.preset = "fast";
        options.dither = "none";
        options.lossy = c.lossy;
        options.optimizeGif = false;
        PresetParameters p = PresetParameters::fromOptions(options, F::gif);
        EXPECT_EQ(p.scaleMode, c.mode);
        EXPECT_EQ(p.scaleValue, c.scaleValue);
        EXPECT_EQ(p.lossyMode, c.lossyMode);
        EXPECT_EQ(p.lossyLevel, c.level);
        EXPECT_EQ(p.fps, 12);
        EXPECT_EQ(p.quality, 0);
        EXPECT_EQ(p.speedPreset, "fast");
        EXPECT_EQ(p.dither, "none");
        EXPECT_FALSE(p.optimizeGif);
    }
}

// toJson writes keys in field order and leaves out fps when it is absent, as the first dump shows.
TEST(PresetParameters, JsonInFieldOrderWithoutAbsentFps)
{
    PresetParameters p = PresetParameters::defaults(F::h264);
    EXPECT_EQ(p.toJson().dump(),
              R"({"quality":23,"scaleMode":"original","scaleValue":720,"speedPreset":"medium",)"
              R"("dither":"sierra2_4a","lossyMode":"off","lossyLevel":20,"optimizeGif":true})");
    // Setting fps makes its key appear right after quality, and the modes are written by their raw
    // names.
    p.fps = 24;
    p.scaleMode = ScaleMode::fitHeight;
    p.lossyMode = LossyMode::defaultLevel;
    EXPECT_EQ(p.toJson().dump(),
              R"({"quality":23,"fps":24,"scaleMode":"fitHeight","scaleValue":720,"speedPreset":"medium",)"
              R"("dither":"sierra2_4a","lossyMode":"defaultLevel","lossyLevel":20,"optimizeGif":true})");
    // Raw names of every scale and lossy mode must parse back to the same mode.
    for (ScaleMode mode : PresetParameters::allScaleModes)
        EXPECT_EQ(scaleModeFromRawValue(rawValue(mode)), mode);
    for (LossyMode mode : PresetParameters::allLossyModes)
        EXPECT_EQ(lossyModeFromRawValue(rawValue(mode)), mode);
    // Mode parsing is case-sensitive, and the lossy raw name is "defaultLevel", so "P720" and
    // "default" both fail.
    EXPECT_EQ(scaleModeFromRawValue("P720"), std::nullopt);
    EXPECT_EQ(lossyModeFromRawValue("default"), std::nullopt);
    // fixedHeight gives the height of the p-modes and nullopt for modes whose height comes from
    // scaleValue.
    EXPECT_EQ(fixedHeight(ScaleMode::p1080), 1080);
    EXPECT_EQ(fixedHeight(ScaleMode::fitHeight), std::nullopt);
}

} // namespace
} // namespace kestrova::presets
