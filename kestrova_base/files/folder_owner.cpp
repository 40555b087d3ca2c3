/*
 * Takes and tests non-blocking flock locks on a folder's owner file. A claim creates a uniquely
 * named file, locks it exclusively, then renames it to the owner name without replacing anything,
 * so the owner file never appears unlocked. A check opens that file and tries a shared lock:
 * success means the owner is gone, and EWOULDBLOCK means it is alive. The descriptor a claim
 * returns is what keeps the claim alive.
 */
#include "kestrova_base/files/folder_owner.h"

#include "kestrova_base/files/random_id.h"
#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace kestrova::base {

namespace {

[[nodiscard]] SysResult<void> lockNow(int fd, int operation)
{
    // LOCK_NB makes every lock taken here fail at once with EWOULDBLOCK instead of waiting; only
    // EINTR is retried.
    if (retryOnEintr([&] { return ::flock(fd, operation | LOCK_NB); }) != 0)
        return sysFailure("flock");
    return {};
}

} // namespace

SysResult<UniqueFd> claimFolderOwnership(const std::filesystem::path& folder)
{
    auto folderFd = openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!folderFd)
        return std::unexpected(folderFd.error());
    return claimFolderOwnership(folderFd->get());
}

SysResult<UniqueFd> claimFolderOwnership(int folder)
{
    // Locked under a temporary name first: a sweep must never find the owner file unlocked.
    const std::string temporary = std::string(kFolderOwnerFileName) + "-" + randomHex(8);
    auto file = openAt(folder, temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!file)
        return std::unexpected(file.error());
    auto fail = [&](SysError error) -> SysResult<UniqueFd> {
        (void)unlinkAt(folder, temporary, 0);
        return std::unexpected(std::move(error));
    };
    if (auto locked = lockNow(file->get(), LOCK_EX); !locked)
        return fail(locked.error());
    const std::string pid = std::to_string(::getpid()) + "\n"; // for a person looking at the folder
    (void)writeAll(file->get(), pid.data(), pid.size());
    // The rename never replaces an existing name, so a folder that already has an owner file fails
    // the claim, and fail() then unlinks the temporary file.
    if (auto named = renameNoReplaceAt(folder, temporary, folder, std::string(kFolderOwnerFileName));
        !named)
        return fail(named.error());
    return std::move(*file);
}

SysResult<void> lockFileNow(int fd, FileLock kind)
{
    return lockNow(fd, kind == FileLock::exclusive ? LOCK_EX : LOCK_SH);
}

FolderOwner folderOwner(int folderFd)
{
    auto file = openAt(folderFd, std::string(kFolderOwnerFileName), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!file)
        return FolderOwner::unrecorded;
    auto st = fstatFd(file->get());
    if (!st || !S_ISREG(st->st_mode))
        return FolderOwner::unrecorded;
    // A lock taken here is released when `file` closes at return.
    auto locked = lockNow(file->get(), LOCK_SH);
    if (locked)
        return FolderOwner::gone;
    // A lock failure other than EWOULDBLOCK says nothing about the owner, so it counts as
    // unrecorded.
    return locked.error().code == EWOULDBLOCK ? FolderOwner::alive : FolderOwner::unrecorded;
}

} // namespace kestrova::base
