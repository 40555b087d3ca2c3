// What a level meter shows for a source's linear level: decibels below full scale, floored
// at -60, and the bar's fraction from 0 at -60 dBFS to 1 at 0 dBFS. Any thread.
#pragma once

namespace kestrova::app {

inline constexpr double kMeterFloorDecibels = -60;
// At or below this level a meter reads "Silent".
inline constexpr double kSilentLevel = 0.001;

// max(20 log10(level), -60); -60 for a level of 0 or below (or not a number).
double recordingDecibels(double level);
// (dB + 60) / 60, kept within 0 and 1.
double recordingMeterFraction(double level);

} // namespace kestrova::app
