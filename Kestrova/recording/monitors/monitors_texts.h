// What the watches tell the desktop about themselves: the sleep delay lock's owner and reason,
// which session managers show while a take holds it.
#pragma once

#include <string_view>

namespace kestrova::app::monitors_texts {

inline constexpr std::string_view kSleepInhibitorWho = "Kestrova";
inline constexpr std::string_view kSleepInhibitorWhy = "Saving the screen recording";

} // namespace kestrova::app::monitors_texts
