/*
 * Builds the sentences the presets model shows when it refuses a preset. Each joins fixed wording
 * with numbers written by base::formatInt and with the format or value name copied in as given.
 */
#include "presets_model/preset_texts.h"

#include "kestrova_base/text/number_text.h"

namespace kestrova::presets {

std::string nameTooLongText(std::int64_t maximumLength)
{
    return "Name is longer than " + base::formatInt(maximumLength) + " characters.";
}

std::string qualityOutsideText(std::int64_t quality, std::int64_t low, std::int64_t high, std::string_view formatName)
{
    // The range is written low first, then high, joined by an en dash. For example, quality 70
    // with low 1 and high 51 reads "Quality 70 is outside 1–51 for " followed by the format name.
    return "Quality " + base::formatInt(quality) + " is outside " + base::formatInt(low) + "–"
           + base::formatInt(high) + " for " + std::string(formatName) + ".";
}

std::string frameRateOutsideText(std::int64_t fps, std::string_view formatName)
{
    return "Frame rate " + base::formatInt(fps) + " fps is outside 1–60 for " + std::string(formatName) + ".";
}

std::string unknownSpeedPresetText(std::string_view speedPreset)
{
    // The speed preset text is put between quotes exactly as received, with no escaping.
    return "Speed preset \"" + std::string(speedPreset) + "\" is not a recognized x264/x265 preset.";
}

std::string unknownDitherText(std::string_view dither)
{
    return "Dither \"" + std::string(dither) + "\" is not a recognized paletteuse algorithm.";
}

std::string lossyLevelOutsideText(std::int64_t level)
{
    return "Lossy level " + base::formatInt(level) + " is outside 0–200.";
}

std::string scaleTargetTooSmallText(std::int64_t value)
{
    return "Scale target " + base::formatInt(value) + " px is below the 2 px minimum.";
}

} // namespace kestrova::presets
