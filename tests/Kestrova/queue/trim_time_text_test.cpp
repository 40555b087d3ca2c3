// Time texts of trim fields: reading, writing, checking, labelling, shifting and seeking, with
// the awkward inputs a field can hold (a pasted megabyte of digits, another locale, -0).
#include "Kestrova/queue/trim_time_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace kestrova::app {
namespace {

using engine::Trim;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Every malformed text makes validateTrimRange give this message, whichever side is malformed.
const char* const kSyntax = "Enter a finite time as SS, MM:SS, or HH:MM:SS.";

TEST(ParseTrimTime, ReadsOnlyWholeTimeTexts)
{
    struct Case {
        std::string text;
        std::optional<double> seconds;
    };
    // Surrounding spaces and tabs are stripped, but a trailing newline is refused. A seconds field
    // may be one digit (1:5 is 65) but must stay below 60. A fraction needs digits on both sides
    // of the point and is allowed only in the last field. There are at most three fields. The
    // leading field is unbounded: 100000:00 is 6,000,000 seconds.
    const Case kCases[] = {
        {"90", 90},
        {"1:30", 90},
        {"1:02:03.5", 3723.5},
        {" \t7  ", 7},
        {"0:00:00", 0},
        {"1:5", 65},
        {"01:05", 65},
        {"1:59.25", 119.25},
        {"100000:00", 6000000},
        {"1:60", std::nullopt},
        {".5", std::nullopt},
        {"5.", std::nullopt},
        {"1.5:30", std::nullopt},
        {"-5", std::nullopt},
        {"1e3", std::nullopt},
        {"12:34:56:78", std::nullopt},
        {"1:02:03:04", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1,5", std::nullopt},
        {"\u0665", std::nullopt}, // an Arabic-Indic digit
        {"1:30\n", std::nullopt},
        // Hundreds of digits are a time by their form but no finite number.
        {std::string(400, '9'), std::nullopt},
    };
    for (const auto& c : kCases) {
        // Each failure is labelled with the text that produced it.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseTrimTime(c.text), c.seconds);
    }
}

// A megabyte pasted or loaded into a field once overflowed the stack of a recursive matcher.
TEST(ParseTrimTime, MegabyteTextsAreRefused)
{
    constexpr std::size_t kMiB = 1 << 20;
    // Each text is one mebibyte: all digits, a huge seconds field, digits followed by half a
    // mebibyte of colons, or spaces ending in a letter. Each text goes through every function that
    // reads a time.
    const std::string kTexts[] = {
        std::string(kMiB, '9'),
        std::string(kMiB, '1'),
        "1:" + std::string(kMiB, '5'),
        std::string(kMiB / 2, '1') + ":" + std::string(kMiB / 2, ':'),
        std::string(kMiB, ' ') + "x",
    };
    for (const auto& text : kTexts) {
        SCOPED_TRACE(text.substr(0, 12));
        EXPECT_EQ(parseTrimTime(text), std::nullopt);
        // The end is empty and the length is known, so the only possible complaint is about the
        // start's syntax.
        EXPECT_EQ(validateTrimRange(text, "", 100), kSyntax);
        EXPECT_EQ(trimRangeDuration("", text), std::nullopt);
        EXPECT_EQ(offsetTrimText(text, EmptyTrimText::zero, 1), std::nullopt);
    }
}

TEST(TrimTimeText, WritesSixDecimalsWithoutTrailingZeros)
{
    struct Case {
        double seconds;
        const char* text;
    };
    // Six decimals are written, then trailing zeros after the point are dropped, so whole numbers
    // keep theirs (100, 1000). 0.0000004 rounds to 0.000000 and prints "0". The negative tiny
    // value and -0.0 must also print "0" rather than "-0".
    const Case kCases[] = {
        {90, "90"},
        {100, "100"},
        {1000, "1000"},
        {0.5, "0.5"},
        {0, "0"},
        {-0.0, "0"},
        {0.0000004, "0"},
        {-0.0000004, "0"},
        {123.4567891, "123.456789"},
        {60.25, "60.25"},
        {10.05, "10.05"},
        {100.1, "100.1"},
        {3723.5, "3723.5"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trimTimeText(c.seconds), c.text);
    }
}

TEST(TrimRangeDuration, NeedsAnEndAfterTheStart)
{
    struct Case {
        const char* start;
        const char* end;
        std::optional<double> seconds;
    };
    // An empty or blank start counts as 0. An empty end gives no duration, and the end must be
    // strictly after the start: 10 to 10 gives nothing.
    const Case kCases[] = {
        {"", "10", 10},
        {"   ", "10", 10},
        {"1:00", "1:30", 30},
        {"2.5", "10", 7.5},
        {"10", "10", std::nullopt},
        {"10", "", std::nullopt},
        {"20", "10", std::nullopt},
        {"x", "10", std::nullopt},
        {"", "abc", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.start) + "|" + c.end);
        EXPECT_EQ(trimRangeDuration(c.start, c.end), c.seconds);
    }
}

TEST(ValidateTrimRange, FirstFailingCheckGivesItsMessage)
{
    const char* const kOrder = "Start must be before end.";
    const char* const kStartPastEnd = "Start must be before this video's end.";
    const char* const kEndPastLength = "End is after this video's length.";
    struct Case {
        const char* start;
        const char* end;
        std::optional<double> length;
        std::optional<std::string> message;
    };
    // The checks run in a fixed order: syntax, then start before end, then start before length,
    // then end within length. The start must be strictly below the length (5 against 5 fails),
    // while the end may equal it. A length of 0, infinity, NaN or -1 counts as unknown and skips
    // both length checks.
    const Case kCases[] = {
        {"", "", 100, std::nullopt},
        {"", "", std::nullopt, std::nullopt},
        {"   ", "", 100, std::nullopt},
        {"abc", "5", 100, kSyntax},
        {"20", "abc", 100, kSyntax},
        {"abc", "1", std::nullopt, kSyntax}, // syntax before order
        {"10", "10", 100, kOrder},
        {"10", "10", std::nullopt, kOrder},
        {"10", "", 5, kStartPastEnd},
        {"5", "", 5, kStartPastEnd},
        {"0", "100.5", 100, kEndPastLength},
        {"0", "100", 100, std::nullopt},
        {"0", "1:00:00", 0, std::nullopt},
        {"0", "1:00:00", kInfinity, std::nullopt},
        {"0", "1:00:00", kNaN, std::nullopt},
        {"0", "1:00:00", -1, std::nullopt},
        {" 1:00 ", "\t1:30", 100, std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.start) + "|" + c.end);
        EXPECT_EQ(validateTrimRange(c.start, c.end, c.length), c.message);
    }
}

TEST(TrimRangeLabel, ReplacesOnlyAnAbsentSide)
{
    struct Case {
        Trim trim;
        std::optional<std::string> label;
    };
    // The sides are joined with an en dash (U+2013). Only an absent side becomes "start" or "end";
    // an empty string stays empty. With both sides absent there is no label.
    const Case kCases[] = {
        {{"10", "20"}, "10\u201320"},
        {{std::nullopt, "1:30"}, "start\u20131:30"},
        {{"5", std::nullopt}, "5\u2013end"},
        {{"", std::nullopt}, "\u2013end"},
        {{}, std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label.value_or("none"));
        EXPECT_EQ(trimRangeLabel(c.trim), c.label);
    }
}

TEST(OffsetTrimText, ShiftsWithinZeroAndFiniteValues)
{
    struct Case {
        const char* name;
        std::string text;
        EmptyTrimText empty;
        double offset;
        std::optional<std::string> result;
    };
    // An empty text counts as 0 under zero and gives nothing under noTime. Results are clamped at
    // 0, even for a tiny negative step. A NaN or infinite offset gives nothing. So does a sum that
    // overflows: 308 nines is about 1e308, and adding 1e308 goes past the largest double, about
    // 1.8e308.
    const Case kCases[] = {
        {"empty start back", "", EmptyTrimText::zero, -5, "0"},
        {"empty start on", " ", EmptyTrimText::zero, 2.5, "2.5"},
        {"empty end", "", EmptyTrimText::noTime, 5, std::nullopt},
        {"minutes", "1:00", EmptyTrimText::noTime, 0.25, "60.25"},
        {"below zero", "3", EmptyTrimText::zero, -10, "0"},
        {"to zero", "3", EmptyTrimText::zero, -3, "0"},
        {"negative zero offset on empty", "", EmptyTrimText::zero, -0.0, "0"},
        {"negative zero offset on zero", "0", EmptyTrimText::noTime, -0.0, "0"},
        {"tiny step below zero", "0", EmptyTrimText::zero, -0.0000001, "0"},
        {"whole hundreds keep their zeros", "99", EmptyTrimText::noTime, 1, "100"},
        {"not a time", "abc", EmptyTrimText::zero, 1, std::nullopt},
        {"infinite offset", "3", EmptyTrimText::zero, kInfinity, std::nullopt},
        {"NaN offset on empty", "", EmptyTrimText::zero, kNaN, std::nullopt},
        {"overflowing sum", std::string(308, '9'), EmptyTrimText::zero, 1e308, std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(offsetTrimText(c.text, c.empty, c.offset), c.result);
    }
}

TEST(SeekableTrimTime, OnlyTimesInsideAKnownLength)
{
    struct Case {
        const char* text;
        double length;
        std::optional<double> seconds;
    };
    // An empty text seeks to 0, and a time must be strictly below the length (10 against 10
    // fails). A length of 0, infinity or NaN allows no seeking at all.
    const Case kCases[] = {
        {"", 10, 0},         {"9.5", 10, 9.5},      {"10", 10, std::nullopt},    {"3", 0, std::nullopt},
        {"3", kInfinity, std::nullopt}, {"3", kNaN, std::nullopt}, {"abc", 10, std::nullopt},
        {" 0:05 ", 10, 5},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(seekableTrimTime(c.text, c.length), c.seconds);
    }
}

TEST(TrimFromTexts, TrimsAndDropsEmptySidesWithoutJudging)
{
    // Whitespace is stripped and an empty side becomes absent. Invalid text such as "abc" is kept
    // as it is.
    EXPECT_EQ(trimFromTexts(" 1:00 ", ""), (Trim{"1:00", std::nullopt}));
    EXPECT_EQ(trimFromTexts("", "\t"), Trim{});
    EXPECT_EQ(trimFromTexts("abc", " 5"), (Trim{"abc", "5"}));
}

// Qt sets the user's locale at start-up; a German one writes "1,500000" through printf.
TEST(TrimTimeText, IgnoresTheUsersLocale)
{
    // The name is copied into a string because the pointer setlocale returns may be overwritten by
    // the next call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 is not generated on this machine";
    EXPECT_EQ(trimTimeText(1.5), "1.5");
    EXPECT_EQ(trimTimeText(1234567.25), "1234567.25");
    EXPECT_EQ(parseTrimTime("1.5"), 1.5);
    // A comma is refused even in a locale that uses it as the decimal separator.
    EXPECT_EQ(parseTrimTime("1,5"), std::nullopt);
    EXPECT_EQ(offsetTrimText("1:00", EmptyTrimText::noTime, 0.25), "60.25");
    EXPECT_EQ(trimRangeDuration("0.5", "1:00.75"), 60.25);
    EXPECT_EQ(validateTrimRange("0.5", "100.5", 100), "End is after this video's length.");
    // The saved locale is restored so later tests in the process do not run under German settings.
    std::setlocale(LC_ALL, previous.c_str());
}

} // namespace
} // namespace kestrova::app
