// Which areas can be recorded and how large the video of a source is.
#include "Kestrova/recording/recording_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::app {
namespace {

// These are non-finite inputs, and each of them must be refused.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// validateRecordingArea clips the area to the display and keeps the result only if both sides are
// still at least 16. For example, {-50, 10, 100, 40} keeps x 0–50, giving 50 × 40. On 1440 × 900,
// {1400, 880, 80, 40} keeps 40 × 20.
TEST(RecordingArea, KeepsTheVisiblePartWhenItIsAtLeastSixteenPoints)
{
    struct Case {
        const char* name;
        RecordingRect area;
        RecordingSize display;
        std::optional<RecordingRect> expected;
    };
    const RecordingSize display{1440, 900};
    // Among the refusals, {1430, …} leaves only 10 points visible, {1440, …} leaves 0, and 1e308 +
    // 1e308 overflows to infinity.
    const Case cases[] = {
        {"16 x 16 inside", {100, 100, 16, 16}, display, RecordingRect{100, 100, 16, 16}},
        {"15.9 wide", {100, 100, 15.9, 16}, display, std::nullopt},
        {"15.9 high", {100, 100, 16, 15.9}, display, std::nullopt},
        {"half outside on the left", {-50, 10, 100, 40}, display, RecordingRect{0, 10, 50, 40}},
        {"half outside at the bottom right", {1400, 880, 80, 40}, display, RecordingRect{1400, 880, 40, 20}},
        {"visible part too narrow", {1430, 10, 100, 100}, display, std::nullopt},
        {"touching the edge only", {1440, 10, 100, 100}, display, std::nullopt},
        {"wholly outside", {-200, -200, 100, 100}, display, std::nullopt},
        {"whole display", {0, 0, 1440, 900}, display, RecordingRect{0, 0, 1440, 900}},
        {"larger than the display", {-10, -10, 2000, 2000}, display, RecordingRect{0, 0, 1440, 900}},
        {"NaN x", {kNaN, 10, 100, 100}, display, std::nullopt},
        {"NaN width", {10, 10, kNaN, 100}, display, std::nullopt},
        {"infinite height", {10, 10, 100, kInfinity}, display, std::nullopt},
        {"infinite y", {10, -kInfinity, 100, 100}, display, std::nullopt},
        {"NaN display", {10, 10, 100, 100}, {kNaN, 900}, std::nullopt},
        {"zero display", {10, 10, 100, 100}, {0, 0}, std::nullopt},
        {"negative width", {200, 200, -100, 100}, display, std::nullopt},
        {"huge finite corner", {1e308, 10, 1e308, 100}, display, std::nullopt},
    };
    // An ASSERT inside the loop ends the whole test at the first failing case, and SCOPED_TRACE
    // names that case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = validateRecordingArea(c.area, c.display);
        if (c.expected) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, *c.expected);
        } else {
            ASSERT_FALSE(result.has_value());
            // Every refusal carries the same invalidArea error.
            EXPECT_EQ(result.error(), RecordingError::of(RecordingError::Code::invalidArea));
        }
    }
}

// recordingOutputSize multiplies points by scale and shrinks the result so its longer side fits
// `maximum`, keeping its shape. It then rounds each side down to an even number, with 2 as the
// smallest side.
TEST(RecordingOutputSize, ScalesDownToTheMaximumWithEvenSidesAndNeverUp)
{
    struct Case {
        const char* name;
        std::int64_t maximum;
        RecordingSize points;
        double scale;
        std::optional<RecordingSize> expected;
    };
    // Worked example: 1512 × 982 at scale 2 is 3024 × 1964, and 1920 / 3024 scales 1964 to about
    // 1247, rounded down to the even 1246. 900 × 1600 at scale 2 is 1800 × 3200; fitting 1920 high
    // scales by 0.6, giving 1080 wide. A maximum of 3840 is accepted and 4096 is refused.
    const Case cases[] = {
        {"laptop display at 2", 1920, {1512, 982}, 2, RecordingSize{1920, 1246}},
        {"small window never enlarged", 1920, {100, 50}, 2, RecordingSize{200, 100}},
        {"odd area rounded down to even", 3840, {401, 301}, 1, RecordingSize{400, 300}},
        {"1440 x 900 at 2 with 2560", 2560, {1440, 900}, 2, RecordingSize{2560, 1600}},
        {"1440 x 900 at 2 with 3840", 3840, {1440, 900}, 2, RecordingSize{2880, 1800}},
        {"tall source bounded by its height", 1920, {900, 1600}, 2, RecordingSize{1080, 1920}},
        {"one point becomes two pixels", 1920, {1, 1}, 1, RecordingSize{2, 2}},
        {"thin strip keeps at least 2", 1920, {10000, 1}, 1, RecordingSize{1920, 2}},
        {"maximum 4096 refused", 4096, {100, 100}, 1, std::nullopt},
        {"maximum 0 refused", 0, {100, 100}, 1, std::nullopt},
        {"zero width", 1920, {0, 100}, 1, std::nullopt},
        {"NaN height", 1920, {100, kNaN}, 1, std::nullopt},
        {"zero scale", 1920, {100, 100}, 0, std::nullopt},
        {"infinite scale", 1920, {100, 100}, kInfinity, std::nullopt},
        {"product overflows", 1920, {1e308, 100}, 1e10, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = recordingOutputSize(c.maximum, c.points, c.scale);
        if (c.expected) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, *c.expected);
        } else {
            ASSERT_FALSE(result.has_value());
            // Bad sizes, scales and maximums also report invalidArea rather than a separate code.
            EXPECT_EQ(result.error(), RecordingError::of(RecordingError::Code::invalidArea));
        }
    }
}

} // namespace
} // namespace kestrova::app
