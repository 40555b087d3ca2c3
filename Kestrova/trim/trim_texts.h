// The trim area's texts for the user.
#pragma once

#include <string_view>

namespace kestrova::app {

// The export picker's names of the clip export modes, also their identities.
inline constexpr std::string_view kSeparateClipsText = "Separate clips";
inline constexpr std::string_view kKeepRangesText = "Keep ranges in one video";
inline constexpr std::string_view kRemoveRangesText = "Remove ranges from video";

// The panel that picks a file to trim.
inline constexpr std::string_view kFileTrimPanelTitle = "File trim";
inline constexpr std::string_view kVideoFilesFilterName = "Videos";

} // namespace kestrova::app
