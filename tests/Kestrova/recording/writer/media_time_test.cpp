/*
 * Checks MediaTime, a time held as a value over a timescale that can also be invalid or infinite.
 * The tests cover three things: rounding when a time is rescaled, exact sums and comparisons
 * across different timescales, and how non-numeric times carry through sums and conversions into
 * seconds.
 */
#include "Kestrova/recording/writer/media_time.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrova::app {
namespace {

TEST(MediaTime, ConvertsRoundingHalfAwayFromZero)
{
    struct Case {
        MediaTime time;
        std::int64_t ticks;
    };
    // Rescaling to 600 rounds half away from zero. For example, 2,499,000,000 / 1e9 s × 600 =
    // 1499.4 gives 1499, and 1/1200 s × 600 = 0.5 gives 1. The negative half gives −1, so ties
    // round away from zero for either sign.
    const Case cases[] = {
        {MediaTime::make(2'499'000'000, 1'000'000'000), 1499},     // 1499.4
        {MediaTime::make(2'500'833'334, 1'000'000'000), 1501},     // 1500.5000004
        {MediaTime::make(1, 1200), 1},                             // exactly half
        {MediaTime::make(-1, 1200), -1},
        {MediaTime::make(-2'499'000'000, 1'000'000'000), -1499},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time.value);
        EXPECT_EQ(c.time.convertScale(600).value, c.ticks);
        EXPECT_EQ(c.time.convertScale(600).timescale, 600);
    }
    EXPECT_FALSE(MediaTime::invalid().convertScale(600).isValid());
}

TEST(MediaTime, SumsStayExactAcrossTimeScales)
{
    const MediaTime capture = MediaTime::make(3'008'033'000, 1'000'000'000);
    MediaTime t = capture;
    // Six hundred steps of 1/60 s on a nanosecond-scaled start must add exactly 10 s; any rounding
    // in a sum would show in the difference.
    for (int i = 0; i < 600; ++i)
        t = t + MediaTime::make(1, 60);
    EXPECT_EQ(t - capture, MediaTime::make(10, 1));
    // 1/600 s is 80 samples at 48 kHz, so 1024 + 80 = 1104.
    EXPECT_EQ(MediaTime::make(1024, 48000) + MediaTime::make(1, 600), MediaTime::make(1104, 48000));
    // 1/3 s lies strictly between 333,333,333 and 333,333,334 ns, so the comparison must not round
    // either side to a common scale.
    EXPECT_LT(MediaTime::make(1, 3), MediaTime::make(333'333'334, 1'000'000'000));
    EXPECT_GT(MediaTime::make(1, 3), MediaTime::make(333'333'333, 1'000'000'000));
    EXPECT_EQ(later(MediaTime::make(1, 2), MediaTime::make(3, 4)), MediaTime::make(3, 4));
    EXPECT_EQ(earlier(MediaTime::make(1, 2), MediaTime::make(3, 4)), MediaTime::make(1, 2));
}

TEST(MediaTime, TimesThatAreNotNumeric)
{
    EXPECT_FALSE(MediaTime::fromSeconds(NAN, 600).isValid());
    EXPECT_FALSE(MediaTime::fromSeconds(INFINITY, 600).isNumeric());
    EXPECT_FALSE(MediaTime::make(5, 0).isValid());
    EXPECT_FALSE((MediaTime::invalid() + MediaTime::make(1, 1)).isValid());
    const MediaTime infinite{0, 0, MediaTime::Kind::positiveInfinity};
    EXPECT_FALSE((infinite + MediaTime::make(1, 1)).isNumeric());
    EXPECT_TRUE(std::isinf((infinite + MediaTime::make(1, 1)).seconds()));
    EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
    EXPECT_LT(MediaTime::make(-100, 1), infinite);
}

} // namespace
} // namespace kestrova::app
