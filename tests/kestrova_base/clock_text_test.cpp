// The one clock of a length or position: truncated whole seconds in both layouts, at the
// rounding and layout boundaries and for values no clock can show.
#include "kestrova_base/clock_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::base {
namespace {

// Both layouts truncate toward zero rather than round: 59.999 still shows 0:59, and 3725.9 keeps
// 3725 seconds, which is 1 hour, 2 minutes and 5 seconds, so 1:02:05. The minutes layout gains an
// hours field only from 3600, while the padded layout always has three fields. Hours grow past two
// digits in both layouts. Negatives, NaN and both infinities all show a zero clock.
TEST(ClockText, TruncatesWholeSecondsInBothLayouts)
{
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        const char* minutes;
        const char* paddedHours;
    };
    const Case cases[] = {
        {0, "0:00", "00:00:00"},
        {59.4, "0:59", "00:00:59"},
        {59.5, "0:59", "00:00:59"},
        {59.6, "0:59", "00:00:59"},
        {59.999, "0:59", "00:00:59"},
        {60, "1:00", "00:01:00"},
        {3599.6, "59:59", "00:59:59"},
        {3600, "1:00:00", "01:00:00"},
        {3725.9, "1:02:05", "01:02:05"},
        {90061, "25:01:01", "25:01:01"},
        {360000, "100:00:00", "100:00:00"},
        {0.4, "0:00", "00:00:00"},
        {-0.0, "0:00", "00:00:00"},
        {-1, "0:00", "00:00:00"},
        {-3725, "0:00", "00:00:00"},
        {std::nan(""), "0:00", "00:00:00"},
        {kInfinity, "0:00", "00:00:00"},
        {-kInfinity, "0:00", "00:00:00"},
    };
    for (const auto& c : cases) {
        // Tags each failure with the input, so a failing row among the eighteen can be told apart.
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(clockText(c.seconds, ClockLayout::minutes), c.minutes);
        EXPECT_EQ(clockText(c.seconds, ClockLayout::paddedHours), c.paddedHours);
    }
}

// shownWholeSeconds clamps large values to the int64 maximum instead of overflowing; 9.1e18 is a
// whole number a double holds exactly, so it passes through unchanged.
TEST(ClockText, WholeSecondsStopAtTheTopOfTheRange)
{
    constexpr auto kTop = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(shownWholeSeconds(1e300), kTop);
    EXPECT_EQ(shownWholeSeconds(9.2e18), kTop);
    EXPECT_EQ(shownWholeSeconds(9.1e18), std::int64_t{9'100'000'000'000'000'000});
    // The clamped maximum still formats, with an hours field of sixteen digits.
    EXPECT_EQ(clockText(kTop, ClockLayout::minutes), "2562047788015215:30:07");
    // The int64 minimum is negative, so like every other negative it shows a zero clock.
    EXPECT_EQ(clockText(std::numeric_limits<std::int64_t>::min(), ClockLayout::paddedHours), "00:00:00");
}

} // namespace
} // namespace kestrova::base
