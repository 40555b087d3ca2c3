// The waveform panel's texts for the user.
#pragma once

#include <string_view>

namespace kestrova::app {

// Label before the window start field in the header.
inline constexpr std::string_view kWaveformWindowText = "Waveform window";
inline constexpr std::string_view kWaveformStartPlaceholder = "Start time";
inline constexpr std::string_view kWaveformStartAccessibleName = "Waveform window start";
inline constexpr std::string_view kWaveformShowText = "Show";
inline constexpr std::string_view kWaveformEarlierText = "Earlier";
inline constexpr std::string_view kWaveformLaterText = "Later";
inline constexpr std::string_view kWaveformUseAsStartText = "Use as start";
inline constexpr std::string_view kWaveformUseAsEndText = "Use as end";
inline constexpr std::string_view kWaveformPositionAccessibleName = "Waveform position";
// Shown in the message label at construction and again at the start of every render.
inline constexpr std::string_view kWaveformLoadingText = "Loading waveform\u2026";

// "Audio waveform from <start> to <end> seconds. …", the picture's accessible name.
inline constexpr std::string_view kWaveformPictureNameLead = "Audio waveform from ";
// Starts with a space, because the window's end time is appended directly before it.
inline constexpr std::string_view kWaveformPictureNameTail =
    " seconds. Use the position slider or numeric trim fields to choose a cut.";
// "<start>–<end> seconds · audio only"
inline constexpr std::string_view kWaveformCaptionTail = " seconds \u00b7 audio only";
// Appended to the position, which is shown both beside the slider and as the slider's accessible
// description.
inline constexpr std::string_view kWaveformSecondsSuffix = " seconds";

} // namespace kestrova::app
