// Prices as exact decimals: parsing and plain text, the display texts, and the cost of audio.
#include "Kestrova/transcription_core/openrouter/pricing_unit.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace kestrova::openrouter {
namespace {

// Checks the exact decimal type and the pricing helpers built on it. Each test runs a table of
// inputs through one function under SCOPED_TRACE, so a failing row names itself. Decimal::parse
// feeds the other tests: rounding, addition, formatPrice and estimateCost are all checked against
// values parse gives, and Decimal equality compares values rather than spellings. One test
// switches the process-wide locale and restores it. It is skipped when de_DE.UTF-8 is not
// installed.
TEST(Decimal, ParsesExactlyAndWritesPlainText)
{
    struct Case {
        const char* text;
        // std::nullopt marks an input that parse must refuse. Otherwise this is the expected
        // text(), which drops leading zeros, trailing fraction zeros, exponents and the sign of
        // zero: "-0.000" gives "0" and "000.0100" gives "0.01".
        std::optional<std::string> plain;
    };
    // 1e128 is accepted and 1e129 refused, so the magnitude has an upper bound between the two.
    // The number must fill the whole input, with no blanks, commas, hex prefix or words.
    const Case cases[] = {
        {"0.000015", "0.000015"},
        {"1e-6", "0.000001"},
        {"2.5E+3", "2500"},
        {"12345678901234567890", "12345678901234567890"},
        {"-0.50", "-0.5"},
        {"000.0100", "0.01"},
        {"0", "0"},
        {"-0.000", "0"},
        {".5", "0.5"},
        {"5.", "5"},
        {"1e128", "1" + std::string(128, '0')},
        {"1e129", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1,5", std::nullopt},
        {" 1", std::nullopt},
        {"1e", std::nullopt},
        {"nan", std::nullopt},
        {"0x10", std::nullopt},
        {"1 000", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = Decimal::parse(c.text);
        // ASSERT rather than EXPECT: the line below dereferences c.plain, which is only valid when
        // the row expects parse to succeed.
        ASSERT_EQ(parsed.has_value(), c.plain.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->text(), *c.plain);
        }
    }
    // More than 38 significant digits keep the leading 38 and the magnitude.
    EXPECT_EQ(Decimal::parse("123456789012345678901234567890123456789012")->text(),
              "123456789012345678901234567890123456780000");
    // Equality compares values, so trailing zeros in the spelling make no difference.
    EXPECT_EQ(Decimal::parse("1.50"), Decimal::parse("1.5"));
}

TEST(Decimal, RoundsHalfToEven)
{
    struct Case {
        const char* value;
        int fractionDigits;
        const char* rounded;
    };
    // Ties go to the even neighbour. At six digits, 0.0000025 lies halfway between 0.000002 and
    // 0.000003 and keeps the even 2, while 0.0000035 goes up to 4. Any digit past the tie, as in
    // 0.00000251, rounds up. 9.995 at two digits is a tie between 9.99 and 10.00, goes to 10.00,
    // and prints as "10".
    const Case cases[] = {
        {"0.0000025", 6, "0.000002"}, {"0.0000035", 6, "0.000004"}, {"0.00000251", 6, "0.000003"},
        {"2.5", 0, "2"},              {"-2.5", 0, "-2"},            {"1.005", 2, "1"},
        {"9.995", 2, "10"},           {"0.004", 2, "0"},            {"1e-100", 6, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Decimal::parse(c.value)->rounded(c.fractionDigits).text(), c.rounded);
    }
}

TEST(Decimal, AddsExactlyWithinThirtyEightDigits)
{
    struct Case {
        const char* a;
        const char* b;
        const char* sum;
    };
    // Sums keep at most 38 significant digits. Thirty-eight nines plus 1 is exactly 1e38.
    // Thirty-eight nines doubled is 1999…98, which has 39 digits, and comes out as 2 followed by
    // 38 zeros. The 0.5 and 1e-30 added to large values fall below the 38th digit and are lost.
    const Case cases[] = {
        {"0.1", "0.2", "0.3"},
        {"0", "0.000015", "0.000015"},
        {"1.25", "-1.25", "0"},
        {"-0.5", "0.25", "-0.25"},
        {"99999999999999999999999999999999999999", "1", "100000000000000000000000000000000000000"},
        {"12345678901234567890123456789012345678", "0.5", "12345678901234567890123456789012345678"},
        {"1e30", "1e-30", "1000000000000000000000000000000"},
        {"0.000001", "1000000", "1000000.000001"},
        {"99999999999999999999999999999999999999", "99999999999999999999999999999999999999",
         "200000000000000000000000000000000000000"},
        {"-99999999999999999999999999999999999999", "-99999999999999999999999999999999999999",
         "-200000000000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " + " + c.b);
        EXPECT_EQ(Decimal::parse(c.a)->plus(*Decimal::parse(c.b)).text(), c.sum);
        // Both operand orders are checked, so addition must not depend on which side has the
        // larger magnitude or a negative sign.
        EXPECT_EQ(Decimal::parse(c.b)->plus(*Decimal::parse(c.a)).text(), c.sum);
    }
    EXPECT_TRUE(Decimal::parse("-0.01")->isNegative());
    // Negative zero does not count as negative, which matches its text "0".
    EXPECT_FALSE(Decimal::parse("-0")->isNegative());
}

TEST(PricingUnit, RawValuesAreTheCaseNames)
{
    const char* names[] = {"perToken", "perSecond", "perMinute", "perHour", "unknown"};
    // kAllPricingUnits is read in the same order as names, so the two lists must stay aligned. The
    // round trip also shows that pricingUnitFromRaw inverts rawValue.
    for (std::size_t i = 0; i < std::size(kAllPricingUnits); ++i) {
        EXPECT_EQ(rawValue(kAllPricingUnits[i]), names[i]);
        EXPECT_EQ(pricingUnitFromRaw(names[i]), kAllPricingUnits[i]);
    }
    // Lookup is case-sensitive, and an empty string maps to no unit.
    EXPECT_EQ(pricingUnitFromRaw("PerToken"), std::nullopt);
    EXPECT_EQ(pricingUnitFromRaw(""), std::nullopt);
}

TEST(PricingUnit, KnownModelsAreFoundWhateverTheirCaseAndBlanks)
{
    struct Case {
        const char* model;
        std::optional<PricingUnit> unit;
    };
    // Model ids are trimmed of blanks and compared without regard to case, but must match a whole
    // entry: the unversioned microsoft/mai-transcribe is not found.
    const Case cases[] = {
        {"mistralai/voxtral-mini-transcribe", PricingUnit::perMinute},
        {"  Microsoft/MAI-Transcribe-2\n", PricingUnit::perHour},
        {"\tFISH-AUDIO/transcribe-1 ", PricingUnit::perSecond},
        {"openai/gpt-transcribe", PricingUnit::perMinute},
        {"x-ai/grok-stt-1.0", PricingUnit::perHour},
        {"meta/muse-voice-transcribe-1.0", PricingUnit::perHour},
        {"microsoft/mai-transcribe-1.5", PricingUnit::perHour},
        {"openai/gpt-4o", std::nullopt},
        {"microsoft/mai-transcribe", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(knownModelUnit(c.model), c.unit);
    }
    // The seven distinct known ids above match this count, so adding a model to the table needs a
    // new row and a new count here.
    EXPECT_EQ(knownModelUnits().size(), 7u);
}

TEST(FormatPrice, ShowsTwoToTheAllowedFractionDigits)
{
    struct Case {
        const char* amount;
        int maxFractionDigits;
        const char* text;
    };
    // The rows expect rounding to maxFractionDigits, at least two fraction digits and no thousands
    // separator. When that rounding would show zero for a non-zero amount, two significant digits
    // are shown instead. So 0.004 at two digits gives $0.004, 0.00496 gives $0.005, and
    // 0.00000012345 at six gives $0.00000012. Meanwhile 0.0000025 at six rounds half to even to
    // $0.000002.
    const Case cases[] = {
        {"0", 6, "$0.00"},
        {"2.5", 6, "$2.50"},
        {"1234.5", 6, "$1234.50"},
        {"1234567.891", 2, "$1234567.89"},
        {"0.00000012345", 6, "$0.00000012"},
        {"0.004", 2, "$0.004"},
        {"0.0049", 2, "$0.0049"},
        {"0.00496", 2, "$0.005"},
        {"0.006", 6, "$0.006"},
        {"0.0000025", 6, "$0.000002"},
        {"0.0061", 6, "$0.0061"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(formatPrice(*Decimal::parse(c.amount), c.maxFractionDigits), c.text);
    }
}

TEST(PriceDescription, NamesTheUnit)
{
    const std::string unknownSentence =
        " per unit — this model doesn’t publish what its price is measured in, so no cost estimate is shown.";
    struct Case {
        std::optional<std::string_view> price;
        PricingUnit unit;
        std::optional<std::string> text;
    };
    // Prices are trimmed before parsing. A blank, comma-decimal, wordy or absent price gives no
    // description. The per-token row shows 0.0000025 as $0.000002, matching formatPrice at six
    // digits. The unknown unit keeps the price but appends the sentence saying no cost estimate is
    // shown.
    const Case cases[] = {
        {" 0.006\n", PricingUnit::perMinute, "$0.006 per minute of audio"},
        {"0.36", PricingUnit::perHour, "$0.36 per hour of audio"},
        {"0.0001", PricingUnit::perSecond, "$0.0001 per second of audio"},
        {"0.0000025", PricingUnit::perToken, "$0.000002 per token"},
        {"0", PricingUnit::perToken, "$0.00 per token"},
        {"0.1", PricingUnit::unknown, "$0.10" + unknownSentence},
        {"", PricingUnit::perMinute, std::nullopt},
        {" \n", PricingUnit::perMinute, std::nullopt},
        {"free", PricingUnit::perMinute, std::nullopt},
        {"0,006", PricingUnit::perMinute, std::nullopt},
        {std::nullopt, PricingUnit::perMinute, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.price.value_or("(none)"));
        EXPECT_EQ(priceDescription(c.price, c.unit), c.text);
    }
}

// A decimal-comma locale must not change how prices read or print.
TEST(PriceDescription, IgnoresTheProcessLocale)
{
    // Copied into a std::string because the pointer setlocale returns may be overwritten by the
    // next setlocale call.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    auto text = priceDescription("1234.5", PricingUnit::perHour);
    // Restored before the check, so later tests do not run under the German locale.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(text, "$1234.50 per hour of audio");
}

TEST(EstimateCost, PricesTheAudioSent)
{
    struct Case {
        const char* name;
        std::optional<std::string_view> price;
        PricingUnit unit;
        std::optional<double> seconds;
        std::optional<const char*> amount;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Worked amounts: 61 s at 0.006 per minute is 61 × 0.006 / 60 = 0.0061. 1800 s at 0.36 per
    // hour is 0.18. 999,999,999 s at 1 per hour is 277777.7775. The duration must be finite, above
    // zero and below 1e9 seconds; 0.0004 s gives an amount of 0. Per-token and unknown units give
    // no estimate, and neither does a missing or blank price.
    const Case cases[] = {
        {"61 s per minute", "0.006", PricingUnit::perMinute, 61.0, "0.0061"},
        {"per second", "0.0001", PricingUnit::perSecond, 12.5, "0.00125"},
        {"per hour", "0.36", PricingUnit::perHour, 1800.0, "0.18"},
        {"milliseconds round to 0", "0.006", PricingUnit::perMinute, 0.0004, "0"},
        {"halves round away from zero", "1", PricingUnit::perSecond, 0.0025, "0.003"},
        {"just below the limit", "1", PricingUnit::perHour, 999'999'999.0, "277777.7775"},
        {"zero seconds", "0.006", PricingUnit::perMinute, 0.0, std::nullopt},
        {"negative", "0.006", PricingUnit::perMinute, -1.0, std::nullopt},
        {"a billion seconds", "0.006", PricingUnit::perMinute, 1e9, std::nullopt},
        {"not a number", "0.006", PricingUnit::perMinute, nan, std::nullopt},
        {"infinite", "0.006", PricingUnit::perMinute, std::numeric_limits<double>::infinity(), std::nullopt},
        {"no duration", "0.006", PricingUnit::perMinute, std::nullopt, std::nullopt},
        {"per token", "0.006", PricingUnit::perToken, 61.0, std::nullopt},
        {"unknown unit", "0.006", PricingUnit::unknown, 61.0, std::nullopt},
        {"no price", std::nullopt, PricingUnit::perMinute, 61.0, std::nullopt},
        {"blank price", "  ", PricingUnit::perMinute, 61.0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto estimate = estimateCost(c.price, c.unit, c.seconds);
        // ASSERT because the lines below dereference both the estimate and c.amount.
        ASSERT_EQ(estimate.has_value(), c.amount.has_value());
        if (!estimate)
            continue;
        // The amount is checked both as a value and as text, and the unit and duration must come
        // back unchanged.
        EXPECT_EQ(estimate->amount, *Decimal::parse(*c.amount));
        EXPECT_EQ(estimate->amount.text(), *c.amount);
        EXPECT_EQ(estimate->unit, c.unit);
        EXPECT_EQ(estimate->duration, *c.seconds);
    }
    // A share that never ends in base 10 keeps dozens of digits, never a binary fraction's.
    auto third = estimateCost("0.01", PricingUnit::perMinute, 20.0);
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(third->amount.text().starts_with("0.00333333333333333333333333333333")) << third->amount.text();
}

} // namespace
} // namespace kestrova::openrouter
