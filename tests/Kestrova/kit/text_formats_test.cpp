/*
 * Checks the user-facing text helpers for byte sizes, percentages, singular or plural counts and
 * UTC timestamps against fixed tables.
 */
#include "Kestrova/kit/ui_text_formats.h"

#include "tests/Kestrova/kit/qstring_printer.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <cmath>
#include <limits>

namespace kestrova::app {
namespace {

TEST(TextFormats, ByteCounts)
{
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // Zero reads "Zero KB". Below 1000, plain bytes are shown, singular at 1. From 1000, decimal
    // units apply: 12,345 becomes 12 KB, 3,210,000 becomes 3.2 MB and 1,234,567,890 becomes 1.23
    // GB.
    const Case cases[] = {{0, "Zero KB"}, {1, "1 byte"}, {999, "999 bytes"}, {1000, "1 KB"},
                          {12'345, "12 KB"}, {3'210'000, "3.2 MB"}, {1'234'567'890, "1.23 GB"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(byteCountText(c.bytes), QString::fromUtf8(c.text));
    }
}

TEST(TextFormats, Percentages)
{
    struct Case {
        double fraction;
        const char* c; // C locale
    };
    // Halves go to the even neighbour: 12.5 → 12, 37.5 → 38.
    const Case cases[] = {{0.0, "0%"},    {0.42, "42%"},  {1.0, "100%"}, {0.999, "100%"},
                          {0.125, "12%"}, {0.375, "38%"}, {std::numeric_limits<double>::quiet_NaN(), ""}};
    // 0.999 rounds up to "100%", and NaN yields an empty string rather than a number.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(percentText(c.fraction, QLocale::c()), QString::fromUtf8(c.c));
    }
    // Locale digits, not hard-coded ASCII.
    const QString arabic = percentText(0.42, QLocale(QLocale::Arabic, QLocale::Egypt));
    // The result passes only if its digits come from the locale rather than ASCII.
    EXPECT_FALSE(arabic.contains(QLatin1Char('4')));
    EXPECT_FALSE(arabic.isEmpty());
}

// Only a count that reads exactly "1" takes the singular noun.
TEST(TextFormats, CountsAgreeWithTheirNumber)
{
    struct Case {
        std::string number;
        const char* text;
    };
    const Case cases[] = {{"1", "1 clip"}, {"0", "0 clips"}, {"2", "2 clips"}, {"1.5", "1.5 clips"},
                          {"0.1", "0.1 clips"}, {"11", "11 clips"}, {"-1", "-1 clips"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(countText(c.number, "clip", "clips"), c.text);
    }
    // The integer overload follows the same rule: 1 is singular and 1000 is plural.
    EXPECT_EQ(countText(std::int64_t{1}, "second", "seconds"), "1 second");
    EXPECT_EQ(countText(std::int64_t{1000}, "second", "seconds"), "1000 seconds");
}

TEST(TextFormats, IsoDatesInUtc)
{
    const QDateTime utc(QDate(2026, 12, 12), QTime(20, 30, 22), QTimeZone::utc());
    EXPECT_EQ(isoDateText(utc), "2026-12-12T20:30:22Z");
    // Berlin in summer is two hours ahead of UTC, so 02:05:09 local becomes 00:05:09 with a Z
    // suffix.
    const QDateTime berlin(QDate(2026, 7, 1), QTime(2, 5, 9), QTimeZone("Europe/Berlin"));
    EXPECT_EQ(isoDateText(berlin), "2026-07-01T00:05:09Z");
}

} // namespace
} // namespace kestrova::app
