// Starts the application of this install in a session of its own, with an optional URL as
// its one argument. Never through a shell or a desktop opener.
#pragma once

#include "kestrova_base/log/sys_error.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::handoff {

// A detached platform spawn of the absolute path: a session of its own, standard streams on
// /dev/null and every other descriptor closed. The app outlives the helper and is never its
// zombie.
[[nodiscard]] base::SysResult<void> launchApplication(const std::filesystem::path& executable, const std::optional<std::string>& url);

} // namespace kestrova::handoff
