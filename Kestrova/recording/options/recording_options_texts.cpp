/*
 * Turns numbers into the strings of the level meters and the options sheet's choices. Levels
 * become decibels truncated to whole dBFS. Seconds and pixel counts go through the shared
 * countText plural helper, and frame rates get an "fps" suffix.
 */
#include "Kestrova/recording/options/recording_options_texts.h"

#include "Kestrova/kit/ui_text_formats.h"
#include "Kestrova/recording/options/recording_audio_level.h"

#include <cmath>

namespace kestrova::app::recording_options_texts {

std::string meterAccessibleName(std::string_view name)
{
    return std::string(name) + " activity";
}

std::string levelText(double level)
{
    // The negated test also sends NaN to "Silent", because every comparison with NaN is false.
    if (!(level > kSilentLevel))
        return std::string(kSilent);
    // Truncated toward zero: -6.02 reads -6, full scale 0.
    const auto whole = static_cast<long long>(std::trunc(recordingDecibels(level)));
    return std::to_string(whole) + " dBFS";
}

std::string meterLine(std::string_view name, std::string_view level)
{
    return std::string(name) + ": " + std::string(level);
}

std::string countdownChoice(std::int64_t seconds)
{
    if (seconds == 0)
        return std::string(kCountdownNone);
    return countText(seconds, "second", "seconds");
}

std::string frameRateChoice(std::int64_t framesPerSecond)
{
    return std::to_string(framesPerSecond) + " fps";
}

std::string dimensionChoice(std::int64_t pixels)
{
    return countText(pixels, "pixel", "pixels");
}

} // namespace kestrova::app::recording_options_texts
