// The text that names a volume across remounts, as stable as the machine allows: the file
// system's UUID from /dev/disk/by-uuid when a block device there carries the volume, else
// "fsid-" and the 16 hexadecimal digits of statfs's f_fsid. Blocking; any thread.
#pragma once

#include "kestrova_base/log/sys_error.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::app::recording_folders {

// nullopt when the volume has neither (an f_fsid of zero names nothing). A failing statfs
// is an error.
[[nodiscard]] base::SysResult<std::optional<std::string>> volumeIdentityText(int descriptor);

// The upper-case 8-4-4-4-12 form of a UUID text in either case; nullopt for anything else.
std::optional<std::string> canonicalUUID(std::string_view text);

// "fsid-" and the two words of f_fsid as 16 upper-case hexadecimal digits; nullopt for zero.
std::optional<std::string> fsidText(int first, int second);

} // namespace kestrova::app::recording_folders
