/*
 * Checks frame-export option handling through case tables run under SCOPED_TRACE, so a failing row
 * names itself. validated() range-checks frame count and size before it parses the trim, and
 * returns either normalised options or the first error. Error values map to fixed message texts
 * and back. automaticMaxFrames turns a duration into a frame count, enum raw values round-trip
 * exactly, and the default analysis settings become cell thresholds inside FrameSelector.
 */
#include "converter_engine/frame_export/frame_extraction_options.h"

#include "converter_engine/frame_export/frame_analysis_settings.h"
#include "converter_engine/frame_export/frame_selector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::engine {
namespace {

using Invalid = FrameExtractionOptions::Invalid;
using ClipInvalid = ClipSelection::Invalid;
using Error = FrameExtractionOptions::ValidationError;

TEST(FrameExtractionOptions, ValidationOrderAndTrimNormalising)
{
    // One row per validation scenario: result holds either the normalised trim expected on success
    // or the single error expected first.
    struct Case {
        const char* label;
        std::optional<std::int64_t> maxFrames;
        std::int64_t maxSize;
        Trim trim;
        std::expected<Trim, Error> result;
    };
    // A default Trim stands for no start and no end.
    const Trim none;
    // The rows pin the accepted bounds of 2 to 1000 frames and 64 to 2576 pixels, with nullopt
    // frames meaning automatic. The rows with several bad fields show maxFrames is reported before
    // maxSize, and both before the trim. Trim texts lose surrounding blanks, and blank ones become
    // absent. Minutes above 59 or non-time text fail. An end of 0 with no start fails as an empty
    // range, so a missing start acts as zero.
    const Case cases[] = {
        {"frames 2", 2, 1280, none, none},
        {"frames 1000", 1000, 1280, none, none},
        {"frames 1", 1, 1280, none, std::unexpected(Error(Invalid::maxFrames))},
        {"frames 1001", 1001, 1280, none, std::unexpected(Error(Invalid::maxFrames))},
        {"automatic frames", std::nullopt, 1280, none, none},
        {"size 64", 24, 64, none, none},
        {"size 2576", 24, 2576, none, none},
        {"size 63", 24, 63, none, std::unexpected(Error(Invalid::maxSize))},
        {"size 2577", 24, 2577, none, std::unexpected(Error(Invalid::maxSize))},
        {"both wrong: frames first", 0, 0, Trim{"abc", std::nullopt}, std::unexpected(Error(Invalid::maxFrames))},
        {"size before trim", 24, 0, Trim{"abc", std::nullopt}, std::unexpected(Error(Invalid::maxSize))},
        {"blanks stripped", std::nullopt, 1280, Trim{"  1:30 ", std::nullopt}, Trim{"1:30", std::nullopt}},
        {"blank texts become absent", std::nullopt, 1280, Trim{" ", ""}, none},
        {"minutes over 59", std::nullopt, 1280, Trim{"1:75", std::nullopt},
         std::unexpected(Error(ClipInvalid::time))},
        {"not a time", std::nullopt, 1280, Trim{std::nullopt, "abc"}, std::unexpected(Error(ClipInvalid::time))},
        {"empty range", std::nullopt, 1280, Trim{"10", "10"}, std::unexpected(Error(ClipInvalid::range))},
        {"end 0 without start", std::nullopt, 1280, Trim{std::nullopt, "0"},
         std::unexpected(Error(ClipInvalid::range))},
        {"start alone", std::nullopt, 1280, Trim{"10", std::nullopt}, Trim{"10", std::nullopt}},
        {"range", std::nullopt, 1280, Trim{"5", " 0:10.5"}, Trim{"5", "0:10.5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Only frame count, size and trim vary; mode, format and the final flag stay fixed, so the
        // closing equality check isolates trim normalising.
        const FrameExtractionOptions options{FrameSelectionMode::interval, c.maxFrames, c.maxSize,
                                             FrameImageFormat::png, c.trim, false};
        auto validated = options.validated();
        // ASSERT rather than EXPECT, because reading error() or *validated for the wrong
        // alternative of std::expected would be undefined.
        ASSERT_EQ(validated.has_value(), c.result.has_value());
        if (!validated) {
            EXPECT_EQ(validated.error(), c.result.error());
            continue;
        }
        // On success every field but trim must come back unchanged, so the expected value is the
        // input with only the normalised trim swapped in.
        FrameExtractionOptions expected = options;
        expected.trim = *c.result;
        EXPECT_EQ(*validated, expected);
    }
}

TEST(FrameExtractionOptions, Messages)
{
    // Texts are compared exactly; the last line shows frameOptionsInvalidFromMessage matches
    // case-sensitively and yields nullopt for any other text.
    EXPECT_EQ(message(Error(Invalid::maxFrames)), "Choose between 2 and 1000 frames.");
    EXPECT_EQ(message(Error(Invalid::maxSize)), "Choose a maximum size between 64 and 2576 pixels.");
    EXPECT_EQ(message(Error(ClipInvalid::time)), "Use a finite time in SS, MM:SS or HH:MM:SS format.");
    EXPECT_EQ(message(Error(ClipInvalid::range)), "Clip end must be after start.");
    EXPECT_EQ(frameOptionsInvalidFromMessage("Choose between 2 and 1000 frames."), Invalid::maxFrames);
    EXPECT_EQ(frameOptionsInvalidFromMessage("choose between 2 and 1000 frames."), std::nullopt);
}

TEST(FrameExtractionOptions, AutomaticFrameCount)
{
    struct Case {
        double seconds;
        std::int64_t frames;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The rows fit one fifth of the duration in seconds, halves rounding up, clamped to 24 through
    // 1000. For example, 122.5 gives 24.5, so 25; 127.4 gives 25.48, so 25; 4997.4 gives 999.48,
    // so 999; 1e9 and 1e300 clamp to 1000. Negative, infinite and NaN durations all fall back to
    // 24.
    const Case cases[] = {
        {0, 24},       {60, 24},     {122, 24},    {122.5, 25},   {600, 120},        {4997.4, 999},
        {5000, 1000},  {1e9, 1000},  {inf, 24},    {-inf, 24},    {std::nan(""), 24}, {-30, 24},
        {1e300, 1000}, {127.4, 25},  {127.5, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(FrameExtractionOptions::automaticMaxFrames(c.seconds), c.frames);
    }
}

TEST(FrameExtractionOptions, RawValuesAreExactAndCaseSensitive)
{
    // Parsing accepts only the exact lower-case raw text, so although fileExtension for jpeg is
    // jpg, "jpg" is not a raw value.
    EXPECT_EQ(frameImageFormatFromRawValue("jpeg"), FrameImageFormat::jpeg);
    EXPECT_EQ(frameImageFormatFromRawValue("png"), FrameImageFormat::png);
    EXPECT_EQ(frameImageFormatFromRawValue("JPEG"), std::nullopt);
    EXPECT_EQ(frameImageFormatFromRawValue("jpg"), std::nullopt);
    EXPECT_EQ(fileExtension(FrameImageFormat::jpeg), "jpg");
    EXPECT_EQ(fileExtension(FrameImageFormat::png), "png");
    EXPECT_EQ(frameSelectionModeFromRawValue("changes"), FrameSelectionMode::changes);
    EXPECT_EQ(frameSelectionModeFromRawValue("interval"), FrameSelectionMode::interval);
    EXPECT_EQ(frameSelectionModeFromRawValue("Changes"), std::nullopt);

    // Table order must match kAllFrameWarnings element by element, and each raw text must
    // round-trip through rawValue and frameWarningFromRawValue.
    const std::pair<FrameWarning, std::string_view> warnings[] = {
        {FrameWarning::hdrNotToneMapped, "hdr-not-tone-mapped"},
        {FrameWarning::decodedShort, "decoded-short"},
        {FrameWarning::budgetPruned, "budget-pruned"},
        {FrameWarning::permissionsNotEnforced, "permissions-not-enforced"},
        {FrameWarning::contactSheetSkipped, "contact-sheet-skipped"},
    };
    for (std::size_t i = 0; i < std::size(warnings); ++i) {
        const auto& [warning, raw] = warnings[i];
        EXPECT_EQ(kAllFrameWarnings[i], warning);
        EXPECT_EQ(rawValue(warning), raw);
        EXPECT_EQ(frameWarningFromRawValue(raw), warning);
    }
    EXPECT_EQ(frameWarningFromRawValue("Budget-pruned"), std::nullopt);
}

TEST(FrameAnalysisSettings, DefaultsAndTheirCellCounts)
{
    // The defaults are pinned exactly; the golden manifest text in the manifest tests serialises
    // these same values.
    const FrameAnalysisSettings d = FrameAnalysisSettings::defaults();
    EXPECT_EQ(d.gridLongEdge, 320);
    EXPECT_EQ(d.pruneLongEdge, 160);
    EXPECT_EQ(d.cellDelta, 12);
    EXPECT_EQ(d.minFraction, 0.0003);
    EXPECT_EQ(d.quietFraction, 0.0002);
    EXPECT_EQ(d.settleSeconds, 0.3);
    EXPECT_EQ(d.spacingSeconds, 0.25);
    EXPECT_EQ(d.activitySeconds, 2.0);
    EXPECT_EQ(d.cutFraction, 0.25);
    EXPECT_EQ(d.cutHoldSeconds, 0.5);
    EXPECT_EQ(d.pruneGapFactor, 2.0);

    struct Case {
        std::int64_t width, height, minCells, quietCells, cutCells;
    };
    // Thresholds follow the grid's cell count. For example, 320x180 is 57,600 cells, so
    // minFraction gives 17.28, rounded up to 18; quietFraction gives 11.52, rounded down to 11;
    // cutFraction gives 14,400. The 2x1 grid shows the extremes: 0.0006 still becomes 1, 0.0004
    // becomes 0, and 0.5 becomes 1.
    const Case cases[] = {{320, 180, 18, 11, 14'400}, {2, 1, 1, 0, 1}, {320, 320, 31, 20, 25'600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        FrameSelector selector(d, FrameSelectionMode::changes, 24, std::numeric_limits<std::int64_t>::max());
        const auto cells = static_cast<std::size_t>(c.width * c.height);
        // The grid holds one zero byte per cell, and the descriptor's last two fields carry its
        // width and height; add must succeed before the thresholds are read.
        ASSERT_TRUE(selector.add(FrameGrid(std::vector<std::uint8_t>(cells)), {0, 0, 0, 0, c.width, c.height}));
        EXPECT_EQ(selector.minCells(), c.minCells);
        EXPECT_EQ(selector.quietCells(), c.quietCells);
        EXPECT_EQ(selector.cutCells(), c.cutCells);
    }
}

} // namespace
} // namespace kestrova::engine
