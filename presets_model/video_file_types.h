// Which file names count as videos when files or folders are dropped.
#pragma once

#include <string_view>

namespace kestrova::presets {

// True when the name's extension is one of the known movie extensions, in any letter case.
bool isVideoFileName(std::string_view fileName);

} // namespace kestrova::presets
