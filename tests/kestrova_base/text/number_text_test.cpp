/*
 * Tests the number text helpers: formatFixed with a digit count, formatShortest, and whole-string
 * parsers for doubles, ints and plain decimals. Each parser returns nullopt unless the text is one
 * number with nothing before or after it. Long precisions and the largest double are checked for
 * their exact length, and a German locale must leave the decimal point a point.
 */
#include "kestrova_base/text/number_text.h"

#include <gtest/gtest.h>

#include <clocale>

namespace kestrova::base {
namespace {

TEST(NumberText, FormatsAndParses)
{
    EXPECT_EQ(formatFixed(12.5, 6), "12.500000");
    // Expects 0.0005 to round up at the third digit, not down to 0.000.
    EXPECT_EQ(formatFixed(0.0005, 3), "0.001");
    EXPECT_EQ(formatFixed(-0.25, 3), "-0.250");
    EXPECT_EQ(formatShortest(0.5), "0.5");
    EXPECT_EQ(parseDoubleWhole("1.5"), 1.5);
    EXPECT_EQ(parseDoubleWhole(" 1.5"), std::nullopt);
    EXPECT_EQ(parseDoubleWhole("1.5x"), std::nullopt);
    EXPECT_EQ(parseDoubleWhole(""), std::nullopt);
    EXPECT_EQ(parseIntWhole("-42"), -42);
    // A leading plus sign is refused for ints, and 20 nines is beyond even the 64-bit range, so
    // that parse fails as well.
    EXPECT_EQ(parseIntWhole("+42"), std::nullopt);
    EXPECT_EQ(parseIntWhole("99999999999999999999"), std::nullopt);
}

// strtod skips every C-locale blank, not only spaces, tabs and line feeds.
TEST(NumberText, WholeDoubleRefusesEveryLeadingBlank)
{
    for (const char* text : {" 5", "\t5", "\n5", "\v5", "\f5", "\r5", "5 ", "5\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_EQ(parseDoubleWhole(text), std::nullopt);
    }
}

// Every precision is honoured in digits, never by a locale-following fallback.
TEST(NumberText, FixedKeepsItsPrecisionForLongTexts)
{
    const std::string text = formatFixed(1.5, 600);
    // 602 bytes is the "1", the point and 600 digits.
    ASSERT_EQ(text.size(), 602u);
    EXPECT_EQ(text.substr(0, 4), "1.50");
    // Searching from index 3 skips "1.5", so every digit after it must be zero.
    EXPECT_EQ(text.find_first_not_of('0', 3), std::string::npos);
    const std::string largest = formatFixed(-1.7976931348623157e308, 200);
    // The largest double has 309 integer digits; adding the sign, the point and 200 decimals gives
    // 511 bytes.
    EXPECT_EQ(largest.size(), 1 + 309 + 1 + 200u);
    EXPECT_EQ(largest.substr(0, 6), "-17976");
}

TEST(NumberText, DecimalWholeTakesPlainDecimalsOnly)
{
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // Plain decimals take a leading plus, a point at either end and an exponent. They refuse inf,
    // nan, hex floats, blanks, a comma, a second point and a doubled sign.
    constexpr Case kCases[] = {
        {"1.5", 1.5}, {"-2", -2}, {"+.5", 0.5}, {"3.", 3}, {"1e3", 1000}, {"1E-1", 0.1},
        {"", std::nullopt}, {".", std::nullopt}, {"-", std::nullopt}, {"1e", std::nullopt},
        {"inf", std::nullopt}, {"nan", std::nullopt}, {"0x1p3", std::nullopt}, {" 1", std::nullopt},
        {"1 ", std::nullopt}, {"1,5", std::nullopt}, {"1.5.", std::nullopt}, {"--1", std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDecimalWhole(c.text), c.value);
    }
}

// Qt calls setlocale(LC_ALL, ""); a German locale must not turn the point into a comma.
TEST(NumberTextGermanLocale, StaysLocaleFree)
{
    // The string that setlocale returns can be overwritten by the next setlocale call, so it is
    // copied before the locale changes and restored at the end.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    std::string saved = previous ? previous : "C";
    // A skip returns before the locale has changed, so there is nothing to restore on that path.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 is not generated on this machine";
    EXPECT_EQ(formatFixed(12.5, 6), "12.500000");
    EXPECT_EQ(parseDoubleWhole("12.5"), 12.5);
    EXPECT_EQ(parseDoubleWhole("12,5"), std::nullopt);
    std::setlocale(LC_ALL, saved.c_str());
}

} // namespace
} // namespace kestrova::base
