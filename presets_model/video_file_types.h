// Which file names count as videos when files or folders are dropped.
#pragma once

#include <span>
#include <string_view>

namespace kestrova::presets {

// True when the name's extension is one of the known movie extensions, in any letter case.
bool isVideoFileName(std::string_view fileName);

// The known movie extensions, lower case, in a fixed order (for open panels' filters).
std::span<const std::string_view> videoFileExtensions();

} // namespace kestrova::presets
