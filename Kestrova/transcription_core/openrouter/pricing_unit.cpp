// Price units, texts and estimates.
#include "Kestrova/transcription_core/openrouter/pricing_unit.h"

#include "Kestrova/transcription_core/openrouter/pricing_texts.h"
#include "Kestrova/transcription_core/core/text_rules.h"
#include "kestrova_base/text/utf8_text.h"

#include <cmath>
#include <iterator>

namespace kestrova::openrouter {

namespace {

// Each row ties a unit to its raw name, its user text, and how many milliseconds one priced unit
// covers.
struct UnitRow {
    PricingUnit unit;
    std::string_view raw;
    std::string_view description;
    std::int64_t divisorMilliseconds; // 0: no estimate
};

// Order matters: rowOf falls back to the last row, so unknown must stay last.
constexpr UnitRow kUnits[] = {
    {PricingUnit::perToken, "perToken", texts::kPerToken, 0},
    {PricingUnit::perSecond, "perSecond", texts::kPerSecond, 1'000},
    {PricingUnit::perMinute, "perMinute", texts::kPerMinute, 60'000},
    {PricingUnit::perHour, "perHour", texts::kPerHour, 3'600'000},
    {PricingUnit::unknown, "unknown", texts::kUnknownUnit, 0},
};

const UnitRow& rowOf(PricingUnit unit)
{
    for (const auto& row : kUnits) {
        if (row.unit == unit)
            return row;
    }
    // Reached only for a value outside the listed cases, which is then treated as unknown.
    return kUnits[std::size(kUnits) - 1]; // unknown
}

// The exclusive upper bound on the durations estimateCost accepts.
constexpr double kMaxSeconds = 1'000'000'000;

} // namespace

std::string_view rawValue(PricingUnit unit)
{
    return rowOf(unit).raw;
}

// The match is exact and case-sensitive: "PerMinute" or " perMinute" gives none.
std::optional<PricingUnit> pricingUnitFromRaw(std::string_view raw)
{
    for (const auto& row : kUnits) {
        if (row.raw == raw)
            return row.unit;
    }
    return std::nullopt;
}

const std::map<std::string, PricingUnit, std::less<>>& knownModelUnits()
{
    static const std::map<std::string, PricingUnit, std::less<>> units = {
        {"mistralai/voxtral-mini-transcribe", PricingUnit::perMinute},
        {"fish-audio/transcribe-1", PricingUnit::perSecond},
        {"microsoft/mai-transcribe-1.5", PricingUnit::perHour},
        {"meta/muse-voice-transcribe-1.0", PricingUnit::perHour},
        {"microsoft/mai-transcribe-2", PricingUnit::perHour},
        {"openai/gpt-transcribe", PricingUnit::perMinute},
        {"x-ai/grok-stt-1.0", PricingUnit::perHour},
    };
    return units;
}

std::optional<PricingUnit> knownModelUnit(std::string_view model)
{
    // Normalises the name before lookup. For example, " OpenAI/GPT-Transcribe\n" becomes
    // "openai/gpt-transcribe" and finds perMinute.
    const std::string key = transcription::lowercasedText(base::trimWhitespaceAndNewlines(model));
    const auto& units = knownModelUnits();
    if (auto found = units.find(key); found != units.end())
        return found->second;
    return std::nullopt;
}

std::optional<Decimal> parsePrice(std::optional<std::string_view> price)
{
    if (!price)
        return std::nullopt;
    const std::string_view trimmed = base::trimWhitespaceAndNewlines(*price);
    // Blank text is none here and never reaches Decimal::parse.
    if (trimmed.empty())
        return std::nullopt;
    return Decimal::parse(trimmed);
}

std::string formatPrice(const Decimal& amount, int maxFractionDigits)
{
    const Decimal rounded = amount.rounded(maxFractionDigits);
    // When rounding would show zero for a nonzero amount, two significant digits are shown
    // instead. For example, 0.00000012345 rounds to 0 at 6 digits, so the result is "$0.00000012".
    if (!amount.isZero() && rounded.isZero())
        return "$" + amount.roundedSignificant(2).text();
    // text(2) keeps at least two fraction digits: 1.5 shows as "$1.50" and 0.006 as "$0.006".
    return "$" + rounded.text(2);
}

std::optional<std::string> priceDescription(std::optional<std::string_view> price, PricingUnit unit)
{
    auto amount = parsePrice(price);
    if (!amount)
        return std::nullopt;
    std::string text = formatPrice(*amount, 6);
    // The unknown text starts with its own space, so no separator is added for it.
    if (unit != PricingUnit::unknown)
        text += ' ';
    text += rowOf(unit).description;
    return text;
}

std::optional<CostEstimate> estimateCost(std::optional<std::string_view> price, PricingUnit unit,
                                         std::optional<double> seconds)
{
    auto amount = parsePrice(price);
    if (!amount)
        return std::nullopt;
    // NOTE: written so that NaN fails both comparisons.
    if (!seconds || !(*seconds > 0) || !(*seconds < kMaxSeconds))
        return std::nullopt;
    const std::int64_t divisor = rowOf(unit).divisorMilliseconds;
    // perToken and unknown have divisor 0, so they never get an estimate.
    if (divisor == 0)
        return std::nullopt;
    // Seconds are rounded to whole milliseconds. For 90.2 s at $0.006 per minute: 0.006 × 90200 /
    // 60000 = 0.00902.
    const std::int64_t milliseconds = std::llround(*seconds * 1000.0);
    return CostEstimate{amount->times(milliseconds).dividedBy(divisor), unit, *seconds};
}

} // namespace kestrova::openrouter
