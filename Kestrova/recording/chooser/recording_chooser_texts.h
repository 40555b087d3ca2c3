// The words of the source picker, the source chooser and the area selector.
#pragma once

#include "Kestrova/recording/recording_phase.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::app::recording_chooser_texts {

// Source picker.
// "Display", "Window", "App", "Area".
std::string modeName(RecordingMode mode);
// "Choose display to record": a choice's accessible name and the chooser's title.
std::string chooseModeTitle(RecordingMode mode);
inline constexpr std::string_view kChooseSource = "Choose source";
inline constexpr std::string_view kChooseCaptureSource = "Choose capture source";
inline constexpr std::string_view kSelected = "Selected";
inline constexpr std::string_view kNotSelected = "Not selected";

// Source chooser.
inline constexpr std::string_view kLoading = "Loading screen sources\u2026";
// "Search windows", "Search apps".
std::string searchPlaceholder(RecordingMode mode);
inline constexpr std::string_view kSearchName = "Search recording sources";
inline constexpr std::string_view kOnDisplay = "On display";
inline constexpr std::string_view kNoMatches = "No matching sources. Try another search.";
inline constexpr std::string_view kNoSources = "No sources are available. Open the app or window you want to record.";
std::string_view modeDescription(RecordingMode mode);
inline constexpr std::string_view kCancel = "Cancel";
inline constexpr std::string_view kTitleSeparator = " \u00B7 ";
inline constexpr std::string_view kUntitledWindow = "Untitled window";
inline constexpr std::string_view kUnknownApplication = "App";
// "Display 7", for a display no screen names.
std::string displayFallbackName(std::uint32_t displayID);

// Area selector.
inline constexpr std::string_view kAreaInstructions =
    "Drag inside to move. Drag a white corner handle to resize. Drag outside to draw a new area.";
inline constexpr std::string_view kAreaFieldHelp =
    "Or enter its position and size in screen points from the top left. X moves right; Y moves down.";
inline constexpr std::string_view kAreaX = "X";
inline constexpr std::string_view kAreaY = "Y";
inline constexpr std::string_view kAreaWidth = "Width";
inline constexpr std::string_view kAreaHeight = "Height";
inline constexpr std::string_view kUseSelectedArea = "Use selected area";

} // namespace kestrova::app::recording_chooser_texts
