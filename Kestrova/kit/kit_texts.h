// The words the kit's own panels and alerts put on their buttons. Pure; any thread.
#pragma once

#include <string_view>

namespace kestrova::app {

inline constexpr std::string_view kOKTitle = "OK";
// Also how an alert knows its escape button among the titles it was given.
inline constexpr std::string_view kCancelTitle = "Cancel";
inline constexpr std::string_view kChooseFolderTitle = "Choose";

} // namespace kestrova::app
