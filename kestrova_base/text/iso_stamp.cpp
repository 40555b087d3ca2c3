/*
 * Builds the UTC stamp field by field from the <chrono> calendar types, with a local helper that
 * zero-pads each number and puts a minus sign before a negative year.
 */
#include "kestrova_base/text/iso_stamp.h"

#include <cstdlib>

namespace kestrova::base {

namespace {

// The sign goes before the padding, so year -5 becomes -0005.
void appendPadded(std::string& text, long long value, std::size_t width)
{
    if (value < 0)
        text += '-';
    const std::string digits = std::to_string(std::llabs(value));
    if (digits.size() < width)
        text.append(width - digits.size(), '0');
    text += digits;
}

} // namespace

std::string isoStamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // The calendar of <chrono> rather than gmtime_r: no time zone, no static state, no failure.
    const auto second = floor<seconds>(time);
    const auto day = floor<days>(second);
    const year_month_day date{day};
    // Because the day is floored as well, the time of day is the offset from that midnight and
    // always lies in [0, 24h).
    const hh_mm_ss clock{second - day};
    std::string text;
    appendPadded(text, static_cast<int>(date.year()), 4);
    text += '-';
    appendPadded(text, static_cast<unsigned>(date.month()), 2);
    text += '-';
    appendPadded(text, static_cast<unsigned>(date.day()), 2);
    text += 'T';
    appendPadded(text, clock.hours().count(), 2);
    text += ':';
    appendPadded(text, clock.minutes().count(), 2);
    text += ':';
    appendPadded(text, clock.seconds().count(), 2);
    text += 'Z';
    return text;
}

} // namespace kestrova::base
