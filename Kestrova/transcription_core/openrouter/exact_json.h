// JSON from the service with every number kept as written: prices and credit limits are exact
// decimals, and a double would round "0.000015" or a 20-digit amount.
#pragma once

#include "Kestrova/transcription_core/openrouter/decimal.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace kestrova::openrouter {

// Like presets::parseBoundedJson, but a number with a fraction or exponent (or beyond 64 bits)
// is held as a binary value carrying its written text; integers stay integers. Any thread.
std::optional<nlohmann::json> parseExactJson(std::string_view text);

// The exact value of a number in a parseExactJson document (or any integer); none for every
// other kind, or a number past Decimal's range.
std::optional<Decimal> exactNumber(const nlohmann::json& value);

} // namespace kestrova::openrouter
