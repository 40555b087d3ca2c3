/*
 * Maps a linear level to floored decibels and a bar fraction; 0.1 gives -20 dB and (−20 + 60) / 60
 * ≈ 0.67.
 */
#include "Kestrova/recording/options/recording_audio_level.h"

#include <algorithm>
#include <cmath>

namespace kestrova::app {

double recordingDecibels(double level)
{
    // Written negated so NaN also lands on the floor.
    if (!(level > 0))
        return kMeterFloorDecibels;
    return std::max(20 * std::log10(level), kMeterFloorDecibels);
}

double recordingMeterFraction(double level)
{
    return std::clamp((recordingDecibels(level) - kMeterFloorDecibels) / -kMeterFloorDecibels, 0.0, 1.0);
}

} // namespace kestrova::app
