/*
 * Stats a path without following it, and for a symbolic link also stats the target, recording both
 * identities.
 */
#include "intake_handoff/intake_file.h"

#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>

namespace kestrova::handoff {

std::optional<IntakeFileStatus> statIntakeFile(const std::string& path)
{
    auto own = base::statAt(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
    if (!own)
        return std::nullopt;
    IntakeFileStatus result;
    result.id.raw = MediaFileIdentity::of(*own);
    if (!S_ISLNK(own->st_mode)) {
        result.status = *own;
        return result;
    }
    // A dangling link still yields a result: its own identity, with no target identity and no
    // status.
    if (auto target = base::statAt(AT_FDCWD, path, 0)) {
        result.status = *target;
        result.id.target = MediaFileIdentity::of(*target);
    }
    return result;
}

} // namespace kestrova::handoff
