// A length or position as a clock ("0:59", "1:02:05", "00:00:59"), rounded one way in every
// window, and a precise position to the millisecond ("1:02.345"). Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace kestrova::base {

// The whole seconds a length or position shows: truncated, as players show positions, so a
// 59.6 s length reads 0:59 wherever it appears. Negative, NaN and infinite values are 0;
// values past the 64-bit range stop at its top.
std::int64_t shownWholeSeconds(double seconds);

enum class ClockLayout {
    minutes,     // M:SS below an hour, H:MM:SS from one: "0:59", "59:59", "1:00:00"
    paddedHours, // HH:MM:SS always, hours never wrapped: "00:00:59", "100:00:00"
};

// Negative counts are 0.
std::string clockText(std::int64_t wholeSeconds, ClockLayout layout);
// The clock of shownWholeSeconds(seconds).
std::string clockText(double seconds, ClockLayout layout);

// The milliseconds a precise position shows: the nearest, halves up, not truncated, because a
// position worked out as frames times a frame's length lands a hair off its millisecond (frame
// 111 at 30 fps is 3.6999999999999997 s). Negative, NaN and infinite values are 0; values past
// the 64-bit range stop at its top.
std::int64_t shownMilliseconds(double seconds);

// M:SS.mmm with the minutes never wrapped into hours: "0:59.999", "60:00.000". Negative
// counts are 0.
std::string millisecondClockText(std::int64_t milliseconds);
// The millisecond clock of shownMilliseconds(seconds).
std::string millisecondClockText(double seconds);

} // namespace kestrova::base
