// Who owns a private work or staging folder: a lock on its ".owner" file, held by the run
// that made the folder for as long as the run lives. The kernel drops the lock when that
// process dies, however it dies, so a sweep can tell an abandoned folder from a live one.
#pragma once

#include "kestrova_base/files/unique_fd.h"
#include "kestrova_base/log/sys_error.h"

#include <filesystem>
#include <string_view>

namespace kestrova::base {

inline constexpr std::string_view kFolderOwnerFileName = ".owner";

enum class FolderOwner {
    unrecorded, // no owner file: an older run's folder, or one being made; judge it by age
    alive,      // the lock is held
    gone,       // nobody holds the lock any more
};

// Records the caller as the folder's owner. The lock lives as long as the returned
// descriptor; the owner file appears only once it is locked.
[[nodiscard]] SysResult<UniqueFd> claimFolderOwnership(const std::filesystem::path& folder);
// The same for the folder open at `folderFd`.
[[nodiscard]] SysResult<UniqueFd> claimFolderOwnership(int folderFd);

// The owner of the folder open at `folderFd`. Never takes a lock it keeps.
FolderOwner folderOwner(int folderFd);

enum class FileLock { shared, exclusive };

// The same kind of lock on any file of ours, taken without waiting: EWOULDBLOCK when another
// open file holds a conflicting one. It lasts as long as the open file description.
[[nodiscard]] SysResult<void> lockFileNow(int fd, FileLock kind);

} // namespace kestrova::base
