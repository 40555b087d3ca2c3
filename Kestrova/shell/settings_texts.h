// The Settings window's own words, those of its interface scale section and what the window
// says of transcription before it is set up. Pure; any thread.
#pragma once

#include "Kestrova/transcription_core/core/transcription_texts.h"

#include <string_view>

namespace kestrova::app {

inline constexpr std::string_view kSettingsWindowTitle = "Settings";
inline constexpr std::string_view kCloseSettingsTitle = "Close Settings";

// What the window says while no transcription model is set up.
inline constexpr std::string_view kNoTranscriptionModelPriceText = transcription::texts::kNoModel;
inline constexpr std::string_view kNoTranscriptionModelSummary = "No transcription model";

inline constexpr std::string_view kTextSizeLabel = "Text size:";
inline constexpr std::string_view kInterfaceScaleHelp =
    "Interface scale factor: every font size, control padding, and window minimum in Kestrova is multiplied "
    "by it. It only affects this app's interface \u2014 never the converted videos.";
inline constexpr std::string_view kInterfaceScaleCaption =
    "Scales all text and controls in the Kestrova window \u2014 the chosen factor (100\u2013200%) multiplies "
    "every font size and scale-aware spacing. Made for high-DPI/scaled displays; it changes the app's interface "
    "only, never the video output. Applies immediately and is remembered across launches.";

} // namespace kestrova::app
