// The Retry-After reader: a number of seconds or an HTTP date.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace kestrova::openrouter {

// A non-negative delay in seconds from `now`; absent for a negative number, a date in the past
// or text that is neither. A text that reads as a number is never tried as a date.
std::optional<double> parseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now);

} // namespace kestrova::openrouter
