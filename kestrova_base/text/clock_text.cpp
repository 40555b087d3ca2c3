/*
 * Formats lengths and positions as clock texts. The double overloads first reduce the value to a
 * whole-second or millisecond count, with non-positive and non-finite values becoming 0 and huge
 * ones becoming the int64 maximum. The integer overloads then lay that count out in fields,
 * zero-padded where the layout needs it, using std::to_string.
 */
#include "kestrova_base/text/clock_text.h"

#include <cmath>
#include <limits>

namespace kestrova::base {

namespace {

// Never through the locale: digits are ASCII whatever LC_NUMERIC says.
void appendDigits(std::string& text, std::int64_t value, std::size_t width)
{
    const std::string digits = std::to_string(value);
    if (digits.size() < width)
        text.append(width - digits.size(), '0');
    text += digits;
}

void appendTwoDigits(std::string& text, std::int64_t value)
{
    appendDigits(text, value, 2);
}

// The largest double below 2^63 is well above this; anything from here on is the top.
constexpr double kInt64Limit = 9.2e18;

} // namespace

std::int64_t shownWholeSeconds(double seconds)
{
    // NaN compares false, so !(seconds > 0) returns 0 for it too; isfinite also stops +infinity
    // before the cast.
    if (!std::isfinite(seconds) || !(seconds > 0))
        return 0;
    // A double outside the int64 range cannot be cast; kInt64Limit keeps a margin below 2^63.
    if (seconds >= kInt64Limit)
        return std::numeric_limits<std::int64_t>::max();
    // The cast truncates toward zero: 59.6 gives 59.
    return static_cast<std::int64_t>(seconds);
}

std::string clockText(std::int64_t wholeSeconds, ClockLayout layout)
{
    const std::int64_t total = wholeSeconds > 0 ? wholeSeconds : 0;
    const std::int64_t hours = total / 3600;
    std::string text;
    // Padded hours take at least two digits but never wrap: 360000 s gives 100:00:00.
    if (layout == ClockLayout::paddedHours) {
        appendTwoDigits(text, hours);
        text += ':';
        appendTwoDigits(text, total / 60 % 60);
    } else if (hours > 0) {
        text = std::to_string(hours);
        text += ':';
        appendTwoDigits(text, total / 60 % 60);
    } else {
        // Below an hour the minutes are not padded: 59 s gives 0:59, and 3599 s gives 59:59.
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

std::int64_t shownMilliseconds(double seconds)
{
    if (!std::isfinite(seconds) || !(seconds > 0))
        return 0;
    // llround rounds halves away from zero, which for the positive values left here means halves
    // up: 3.6999999999999997 s becomes 3700 ms.
    const double milliseconds = seconds * 1000;
    if (milliseconds >= kInt64Limit)
        return std::numeric_limits<std::int64_t>::max();
    return std::llround(milliseconds);
}

std::string millisecondClockText(std::int64_t milliseconds)
{
    const std::int64_t total = milliseconds > 0 ? milliseconds : 0;
    // There is no hour field, so 3,600,000 ms gives 60:00.000.
    std::string text = std::to_string(total / 60'000);
    text += ':';
    appendTwoDigits(text, total / 1'000 % 60);
    text += '.';
    appendDigits(text, total % 1'000, 3);
    return text;
}

std::string millisecondClockText(double seconds)
{
    return millisecondClockText(shownMilliseconds(seconds));
}

} // namespace kestrova::base
