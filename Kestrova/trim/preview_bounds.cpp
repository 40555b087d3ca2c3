/*
 * Converts between the editor's time texts and numeric preview bounds. playbackBounds trims
 * spaces, reads an empty text as the clip's edge and checks the order; trimFromBounds turns
 * confirmed handle positions back into texts.
 */
#include "Kestrova/trim/preview_bounds.h"

#include "Kestrova/queue/trim_time_text.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kestrova::app {

namespace {

std::string_view trimmedSpaces(std::string_view text)
{
    constexpr std::string_view kSpaces = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpaces);
    // Text made only of whitespace counts as empty.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
}

std::optional<double> boundOf(std::string_view text, double whenEmpty)
{
    text = trimmedSpaces(text);
    if (text.empty())
        return whenEmpty;
    // Empty text gives whenEmpty; text that does not read as a time gives none.
    return parseTrimTime(text);
}

} // namespace

std::optional<std::pair<double, double>> playbackBounds(std::string_view start, std::string_view end, double duration)
{
    // NaN fails the comparison with 0, so it is rejected too.
    if (!std::isfinite(duration) || !(duration > 0))
        return std::nullopt;
    const auto lower = boundOf(start, 0);
    const auto upper = boundOf(end, duration);
    // Start "" and end "  " with duration 30 give (0, 30); a start of 40 gives none.
    if (!lower || !upper || !(*lower >= 0 && *lower < *upper && *upper <= duration))
        return std::nullopt;
    return std::pair{*lower, *upper};
}

std::optional<engine::Trim> trimFromBounds(double lower, double upper, double duration)
{
    if (!std::isfinite(lower) || !std::isfinite(upper) || lower < 0 || !std::isfinite(duration))
        return std::nullopt;
    // An upper of 35 with duration 30 gives an end of 30; a lower of 30 then leaves nothing and
    // gives none.
    const double e = std::min(upper, duration);
    if (!(e > lower))
        return std::nullopt;
    return engine::Trim{trimTimeText(lower), trimTimeText(e)};
}

} // namespace kestrova::app
