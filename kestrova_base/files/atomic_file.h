// Small files written whole or not at all: a temporary file beside the target, fsync, a
// claim of the name, fsync of the folder. Nothing half-written is ever visible.
#pragma once

#include "kestrova_base/log/sys_error.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kestrova::base {

struct AtomicWriteOptions {
    mode_t mode = 0600;
    // Whether `mode` is set as given (fchmod before the claim) instead of narrowed by the umask.
    bool exactMode = false;
    // Temporary names are this prefix, 8 hex digits and the suffix, hidden beside the target.
    std::string temporaryPrefix = ".kestrova-";
    std::string temporarySuffix = ".tmp";
    // Whether a file already at the target may be replaced (in one rename step). When false
    // a taken name fails with EEXIST.
    bool replaceExisting = true;
    // Asked before a found file is replaced; false fails the write with EPERM and leaves it.
    std::function<bool(const struct stat& existing)> mayReplace;
    // Called with the temporary file's descriptor right after it is made (to lock it, say);
    // it stays open until the name is claimed. A failure fails the write.
    std::function<SysResult<void>(int fd)> onTemporaryFile;
    // Called once the data is on disk, just before the name is claimed. A failure fails the write.
    std::function<SysResult<void>()> beforeClaim;
};

// The temporary file is removed on every failure, before it is closed (so a lock taken on it in
// onTemporaryFile holds until its name is gone). A free name is always claimed exclusively,
// so a file that appears meanwhile is never overwritten unseen. Only a regular file is ever
// replaced: a symbolic link at the name fails with ELOOP, a folder or other entry with EISDIR,
// and both are left as they are.
[[nodiscard]] SysResult<void> writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                    const AtomicWriteOptions& options = {});
// The same for `name` in the folder open at dirFd, so a folder renamed or swapped meanwhile
// cannot redirect the write.
[[nodiscard]] SysResult<void> writeFileAtomically(int dirFd, const std::string& name, std::string_view bytes,
                                    const AtomicWriteOptions& options = {});

} // namespace kestrova::base
