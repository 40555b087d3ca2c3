// Writes one small file so that a reader sees the old content or the new, never a torn one.
#pragma once

#include "converter_engine/platform/sys_error.h"

#include <sys/types.h>

#include <string>
#include <string_view>

namespace kestrova::app {

// Temp file beside the target (O_EXCL|O_NOFOLLOW), fsync, then the claim: a name that is
// free is taken with an exclusive rename; an existing regular file is replaced in one rename.
// The folder is fsynced afterwards. A symbolic link or folder at the name is refused (ELOOP,
// EISDIR) and left alone. `mode` is applied to the temp file before the claim.
platform::SysResult<void> writeFileAtomically(int dirFd, const std::string& name, std::string_view contents,
                                              mode_t mode);

// Creates every missing folder of an absolute path, each 0700; existing ones are kept as they are.
platform::SysResult<void> makeFolders(const std::string& path);

} // namespace kestrova::app
