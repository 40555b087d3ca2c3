/*
 * Builds the chooser's mode-dependent words from the mode's raw value: capitalised as a name, or
 * set into fixed phrases for titles and search placeholders.
 */
#include "Kestrova/recording/chooser/recording_chooser_texts.h"

#include <cctype>

namespace kestrova::app::recording_chooser_texts {

std::string modeName(RecordingMode mode)
{
    // Upper-cases only the first character, cast through unsigned char as toupper requires; the
    // raw value must not be empty, since front is read.
    std::string name(rawValue(mode));
    name.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(name.front())));
    return name;
}

std::string chooseModeTitle(RecordingMode mode)
{
    return "Choose " + std::string(rawValue(mode)) + " to record";
}

std::string searchPlaceholder(RecordingMode mode)
{
    return "Search " + std::string(rawValue(mode)) + "s";
}

std::string_view modeDescription(RecordingMode mode)
{
    switch (mode) {
    case RecordingMode::display: return "Records the selected display, excluding Kestrova's capture controls.";
    case RecordingMode::window: return "Records only the selected window, even if another app covers it.";
    case RecordingMode::app: return "Records this app's windows on the selected display. Other apps are excluded.";
    case RecordingMode::area: return "Choose a display, then draw or enter a rectangle.";
    }
    // Reached only for a value outside the four enumerators, and gives an empty view.
    return {};
}

std::string displayFallbackName(std::uint32_t displayID)
{
    return "Display " + std::to_string(displayID);
}

} // namespace kestrova::app::recording_chooser_texts
