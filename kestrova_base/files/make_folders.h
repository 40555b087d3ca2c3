// A chain of owner-only folders, made as far as it is missing.
#pragma once

#include "kestrova_base/log/sys_error.h"

#include <filesystem>

namespace kestrova::base {

// Creates every missing folder of the path, each 0700 (narrowed by the umask); folders that
// already exist are kept as they are. Any thread.
[[nodiscard]] SysResult<void> makeFolders(const std::filesystem::path& path);

} // namespace kestrova::base
