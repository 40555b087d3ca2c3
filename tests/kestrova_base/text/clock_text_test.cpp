// The one clock of a length or position: truncated whole seconds in both layouts, and the
// millisecond form rounded to the nearest, at the rounding and layout boundaries and for values
// no clock can show.
#include "kestrova_base/text/clock_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::base {
namespace {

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
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(clockText(c.seconds, ClockLayout::minutes), c.minutes);
        EXPECT_EQ(clockText(c.seconds, ClockLayout::paddedHours), c.paddedHours);
    }
}

TEST(ClockText, WholeSecondsStopAtTheTopOfTheRange)
{
    constexpr auto kTop = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(shownWholeSeconds(1e300), kTop);
    EXPECT_EQ(shownWholeSeconds(9.2e18), kTop);
    EXPECT_EQ(shownWholeSeconds(9.1e18), std::int64_t{9'100'000'000'000'000'000});
    EXPECT_EQ(clockText(kTop, ClockLayout::minutes), "2562047788015215:30:07");
    EXPECT_EQ(clockText(std::numeric_limits<std::int64_t>::min(), ClockLayout::paddedHours), "00:00:00");
}

TEST(ClockText, MillisecondsRoundToTheNearestAndMinutesNeverWrap)
{
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "0:00.000"},
        {0.0004999, "0:00.000"},
        {0.0005, "0:00.001"},
        {0.9994, "0:00.999"},
        {0.9995, "0:01.000"},
        // Where the whole-seconds clock still reads 0:59, the millisecond one has carried over.
        {59.9994, "0:59.999"},
        {59.9995, "1:00.000"},
        {59.9996, "1:00.000"},
        // Frame times a hair either side of their millisecond, and thirds either side of a half.
        {111 * (1.0 / 30), "0:03.700"},
        {0.1 * 3, "0:00.300"},
        {1.0 / 3, "0:00.333"},
        {2.0 / 3, "0:00.667"},
        {1.0625, "0:01.063"},
        // Hours are counted as minutes, also when rounding carries into the hour.
        {3599.9994, "59:59.999"},
        {3599.9995, "60:00.000"},
        {3600, "60:00.000"},
        {3600.0005, "60:00.001"},
        {3661.001, "61:01.001"},
        {7199.9995, "120:00.000"},
        {-0.0, "0:00.000"},
        {-0.0004, "0:00.000"},
        {-61.5, "0:00.000"},
        {std::nan(""), "0:00.000"},
        {kInfinity, "0:00.000"},
        {-kInfinity, "0:00.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(millisecondClockText(c.seconds), c.text);
    }
}

TEST(ClockText, MillisecondsStopAtTheTopOfTheRange)
{
    constexpr auto kTop = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(shownMilliseconds(1e300), kTop);
    EXPECT_EQ(shownMilliseconds(9.2e15), kTop);
    EXPECT_EQ(shownMilliseconds(9.1e15), std::int64_t{9'100'000'000'000'000'000});
    EXPECT_EQ(millisecondClockText(1e300), "153722867280912:55.807");
    EXPECT_EQ(millisecondClockText(std::int64_t{9'100'000'000'000'000'000}), "151666666666666:40.000");
    EXPECT_EQ(millisecondClockText(std::numeric_limits<std::int64_t>::min()), "0:00.000");
}

} // namespace
} // namespace kestrova::base
