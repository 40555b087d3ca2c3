// What a published price is measured in, the speech models whose unit is known, and the texts
// and cost estimates made from a price. Money is decimal throughout, never binary floating point.
#pragma once

#include "Kestrova/transcription_core/openrouter/decimal.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::openrouter {

// The raw values are the case names. Never renumber.
enum class PricingUnit { perToken, perSecond, perMinute, perHour, unknown };
inline constexpr PricingUnit kAllPricingUnits[] = {PricingUnit::perToken, PricingUnit::perSecond,
                                                   PricingUnit::perMinute, PricingUnit::perHour,
                                                   PricingUnit::unknown};

std::string_view rawValue(PricingUnit unit);
// Exactly a case name; none for any other text.
std::optional<PricingUnit> pricingUnitFromRaw(std::string_view raw);

// The speech models whose price unit is known, by lower-case identifier. Built once.
const std::map<std::string, PricingUnit, std::less<>>& knownModelUnits();
// The row of `model` after trimming white space and line breaks and lower-casing; none when the
// model's unit is not known.
std::optional<PricingUnit> knownModelUnit(std::string_view model);

// A price text as the catalog holds it, trimmed, read in the C locale; none when blank or not
// a number.
std::optional<Decimal> parsePrice(std::optional<std::string_view> price);

// "$" and the amount with 2 to `maxFractionDigits` fraction digits, rounded half to even; an
// amount too small for them shows 1 or 2 significant digits instead ("$0.00000012").
std::string formatPrice(const Decimal& amount, int maxFractionDigits);

// "$0.006 per minute of audio"; none when there is no price.
std::optional<std::string> priceDescription(std::optional<std::string_view> price, PricingUnit unit);

struct CostEstimate {
    Decimal amount; // US dollars
    PricingUnit unit = PricingUnit::unknown;
    double duration = 0; // seconds, as given
    bool operator==(const CostEstimate&) const = default;
};

// The cost of `seconds` of audio at `price` per `unit`. None without a price, for a duration
// that is not a number above 0 and below 1,000,000,000, and for token or unknown units.
std::optional<CostEstimate> estimateCost(std::optional<std::string_view> price, PricingUnit unit,
                                         std::optional<double> seconds);

} // namespace kestrova::openrouter
