// The trim preview's range in seconds from the editor's time texts, and back. Pure; any thread.
#pragma once

#include "converter_engine/conversion_options.h"

#include <optional>
#include <string_view>
#include <utility>

namespace kestrova::app {

// (lower, upper) for the start (empty: 0) and end (empty: the length) texts when both read as
// times and 0 ≤ lower < upper ≤ duration; none otherwise, or when the length is unusable.
std::optional<std::pair<double, double>> playbackBounds(std::string_view start, std::string_view end, double duration);

// The trim of confirmed handles, the end held to the length; none when a bound is no finite
// number, the start is negative or nothing is left.
std::optional<engine::Trim> trimFromBounds(double lower, double upper, double duration);

} // namespace kestrova::app
