// How a list of clips becomes output: its cases in order and the names that identify them.
// Pure; any thread.
#pragma once

#include "Kestrova/queue/trim_review.h"

#include <array>
#include <optional>
#include <string_view>

namespace kestrova::app {

inline constexpr std::array kClipExportModes = {ClipExportMode::separate, ClipExportMode::keep,
                                                ClipExportMode::remove};

// "Separate clips", "Keep ranges in one video", "Remove ranges from video".
std::string_view clipExportModeText(ClipExportMode mode);
// The mode named exactly `text` (case-sensitive, no trimming); none for any other text.
std::optional<ClipExportMode> clipExportModeFromText(std::string_view text);

} // namespace kestrova::app
