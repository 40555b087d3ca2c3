// The texts of the video preview's picture.
#pragma once

#include <string_view>

namespace kestrova::app {

inline constexpr std::string_view kPictureName = "Video preview";

} // namespace kestrova::app
