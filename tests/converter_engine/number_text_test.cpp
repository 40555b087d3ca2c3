/*
 * Checks the fixed and shortest number formatting and the whole-string number parsing, and checks
 * that both keep a decimal point under a German C locale.
 */
#include "converter_engine/number_text.h"

#include <gtest/gtest.h>

#include <clocale>

namespace kestrova::engine {
namespace {

TEST(NumberText, FormatsAndParses)
{
    EXPECT_EQ(formatFixed(12.5, 6), "12.500000");
    // At three places, 0.0005 rounds up to 0.001.
    EXPECT_EQ(formatFixed(0.0005, 3), "0.001");
    EXPECT_EQ(formatFixed(-0.25, 3), "-0.250");
    EXPECT_EQ(formatShortest(0.5), "0.5");
    EXPECT_EQ(parseDoubleWhole("1.5"), 1.5);
    // The whole string must be the number: a leading space, a trailing character and an empty text
    // each give nullopt. Integers also reject a plus sign and any value too large for the type.
    EXPECT_EQ(parseDoubleWhole(" 1.5"), std::nullopt);
    EXPECT_EQ(parseDoubleWhole("1.5x"), std::nullopt);
    EXPECT_EQ(parseDoubleWhole(""), std::nullopt);
    EXPECT_EQ(parseIntWhole("-42"), -42);
    EXPECT_EQ(parseIntWhole("+42"), std::nullopt);
    EXPECT_EQ(parseIntWhole("99999999999999999999"), std::nullopt);
}

// Qt calls setlocale(LC_ALL, ""); a German locale must not turn the point into a comma.
TEST(NumberTextGermanLocale, StaysLocaleFree)
{
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The name returned by setlocale can be overwritten by the next call, so it is copied before
    // the locale is switched.
    std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 is not generated on this machine";
    EXPECT_EQ(formatFixed(12.5, 6), "12.500000");
    EXPECT_EQ(parseDoubleWhole("12.5"), 12.5);
    EXPECT_EQ(parseDoubleWhole("12,5"), std::nullopt);
    // An EXPECT failure does not leave the test, so the locale is still restored. A skip needs no
    // restore, because the failed setlocale call left the locale unchanged.
    std::setlocale(LC_ALL, saved.c_str());
}

} // namespace
} // namespace kestrova::engine
