#include "kestrova_base/clock_text.h"

#include <cmath>
#include <limits>

namespace kestrova::base {

namespace {

// Never through the locale: digits are ASCII whatever LC_NUMERIC says.
void appendTwoDigits(std::string& text, std::int64_t value)
{
    if (value < 10)
        text += '0';
    text += std::to_string(value);
}

} // namespace

std::int64_t shownWholeSeconds(double seconds)
{
    if (!std::isfinite(seconds) || !(seconds > 0))
        return 0;
    // The largest double below 2^63 is well above this; anything from here on is the top.
    constexpr double kLimit = 9.2e18;
    if (seconds >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(seconds);
}

std::string clockText(std::int64_t wholeSeconds, ClockLayout layout)
{
    const std::int64_t total = wholeSeconds > 0 ? wholeSeconds : 0;
    const std::int64_t hours = total / 3600;
    std::string text;
    if (layout == ClockLayout::paddedHours) {
        appendTwoDigits(text, hours);
        text += ':';
        appendTwoDigits(text, total / 60 % 60);
    } else if (hours > 0) {
        text = std::to_string(hours);
        text += ':';
        appendTwoDigits(text, total / 60 % 60);
    } else {
        text = std::to_string(total / 60);
    }
    text += ':';
    appendTwoDigits(text, total % 60);
    return text;
}

std::string clockText(double seconds, ClockLayout layout)
{
    return clockText(shownWholeSeconds(seconds), layout);
}

} // namespace kestrova::base
