// Starts the application of this install in a session of its own, with an optional URL as
// its one argument. Never through a shell or a desktop opener.
#pragma once

#include "converter_engine/platform/sys_error.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::handoff {

// posix_spawn of the absolute path with POSIX_SPAWN_SETSID, standard streams on /dev/null
// and every other descriptor closed. The child is not waited for: it outlives the helper.
platform::SysResult<void> launchApplication(const std::filesystem::path& executable, const std::optional<std::string>& url);

} // namespace kestrova::handoff
