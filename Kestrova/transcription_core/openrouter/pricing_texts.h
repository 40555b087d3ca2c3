// What a price says to the user: the units of audio and token prices. English only.
#pragma once

#include <string_view>

namespace kestrova::openrouter::texts {

inline constexpr std::string_view kPerToken = "per token";
inline constexpr std::string_view kPerSecond = "per second of audio";
inline constexpr std::string_view kPerMinute = "per minute of audio";
inline constexpr std::string_view kPerHour = "per hour of audio";
// Follows the amount directly; it begins with its own space.
inline constexpr std::string_view kUnknownUnit =
    " per unit — this model doesn’t publish what its price is measured in, so no cost estimate is shown.";

} // namespace kestrova::openrouter::texts
