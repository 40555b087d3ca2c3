#include "converter_engine/timecode.h"
#include "converter_engine/progress_parser.h"
#include "kestrova_base/text/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <optional>

namespace kestrova::engine {
namespace {

struct Case {
    const char* text;
    std::optional<double> seconds;
};

constexpr Case kAccepted[] = {
    {"90", 90},
    {"1:30", 90},
    {"01:02:03.5", 3723.5},
    {"0:0:0", 0},
    {"1:75", 135},          // no range test on minutes or seconds
    {"1.5:30", 120},        // a fraction in any field
    {"1e2", 100},
    {"+5", 5},
    {".5", 0.5},
    {"5.", 5},
    {"2E1", 20},
    {"1e+1:0", 600},
    {"1::30", 90},          // empty fields are dropped
    {":1:30", 90},
    {"1:30:", 90},
    {"::1::2::3::", 3723},
    {"-0", 0},              // negative zero is not below zero
    {"00000000000000000000000007", 7},
};

constexpr Case kRefused[] = {
    {"", std::nullopt},
    {":", std::nullopt},
    {"::", std::nullopt},
    {" ", std::nullopt},
    {" 90", std::nullopt},
    {"90 ", std::nullopt},
    {"1: 30", std::nullopt},
    {"\t1", std::nullopt},
    {"1,5", std::nullopt},  // a comma is no decimal mark here, in any locale
    {"-1", std::nullopt},
    {"1:-1", std::nullopt},
    {"1:2:3:4", std::nullopt},
    {"inf", std::nullopt},
    {"nan", std::nullopt},
    {"infinity", std::nullopt},
    {"0x10", std::nullopt},
    {"1e", std::nullopt},
    {"1e+", std::nullopt},
    {".", std::nullopt},
    {"+", std::nullopt},
    {"+-1", std::nullopt},
    {"1x", std::nullopt},
    {"1e400", std::nullopt},
    {"1e308:0", std::nullopt}, // the total overflows
    {"\xd9\xa1", std::nullopt}, // ARABIC-INDIC DIGIT ONE: ASCII digits only
    {"\xef\xbc\x91", std::nullopt}, // FULLWIDTH DIGIT ONE
};

TEST(Timecode, ParsesLenientTimeTexts)
{
    for (const Case& c : kAccepted) {
        SCOPED_TRACE(c.text);
        const std::optional<double> seconds = parseTimecodeSeconds(c.text);
        ASSERT_TRUE(seconds.has_value());
        EXPECT_DOUBLE_EQ(*seconds, *c.seconds);
    }
}

TEST(Timecode, RefusesMalformedTexts)
{
    for (const Case& c : kRefused) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseTimecodeSeconds(c.text), std::nullopt);
    }
}

TEST(Timecode, EmbeddedNulIsNotAnEnd)
{
    EXPECT_EQ(parseTimecodeSeconds(std::string_view("1\0" "5", 3)), std::nullopt);
}

// Time texts and ffmpeg's progress lines carry a point whatever the user's locale.
TEST(TimecodeGermanLocale, TimesAndProgressStayLocaleFree)
{
    const char* previous = std::setlocale(LC_ALL, nullptr);
    std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 is not generated on this machine";
    EXPECT_EQ(parseTimecodeSeconds("01:02:03.5"), 3723.5);
    EXPECT_EQ(parseTimecodeSeconds("1,5"), std::nullopt);
    ProgressParser parser;
    const std::vector<ProgressSnapshot> snapshots =
        parser.consume("out_time_us=1500000\nspeed=1.25x\nprogress=continue\n");
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].speed, 1.25);
    EXPECT_EQ(base::formatFixed(*snapshots[0].outTimeSeconds, 6), "1.500000");
    std::setlocale(LC_ALL, saved.c_str());
}

} // namespace
} // namespace kestrova::engine
