/*
 * Thin wrappers over Linux file-system calls: each issues one call, most retried through
 * retryOnEintr, and turns a failure into a SysError that names the call, via sysFailure.
 * Descriptors come back as UniqueFd, always opened with O_CLOEXEC. Most calls take a folder
 * descriptor and a name, so names resolve inside an already opened folder rather than through a
 * path. A few helpers combine the wrappers: renameNoReplaceAt falls back to link plus unlink,
 * listDirectory reads through a descriptor of its own, and removeTreeAt recurses, checking
 * identity before it descends.
 */
#include "kestrova_base/files/sys_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace kestrova::base {

SysResult<UniqueFd> openAt(int dirFd, const std::string& path, int flags, mode_t mode)
{
    // O_CLOEXEC is added whatever flags the caller passes, so no descriptor opened here survives
    // an exec into a started tool.
    int fd = retryOnEintr([&] { return ::openat(dirFd, path.c_str(), flags | O_CLOEXEC, mode); });
    if (fd < 0)
        return sysFailure("openat");
    return UniqueFd(fd);
}

SysResult<struct stat> fstatFd(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return sysFailure("fstat");
    return st;
}

SysResult<struct stat> statAt(int dirFd, const std::string& path, int flags)
{
    struct stat st {};
    if (retryOnEintr([&] { return ::fstatat(dirFd, path.c_str(), &st, flags); }) != 0)
        return sysFailure("fstatat");
    return st;
}

SysResult<struct statfs> fstatfsFd(int fd)
{
    struct statfs st {};
    if (retryOnEintr([&] { return ::fstatfs(fd, &st); }) != 0)
        return sysFailure("fstatfs");
    return st;
}

SysResult<std::uint64_t> mountIdAt(int dirFd, const std::string& path)
{
    struct statx st {};
    // AT_NO_AUTOMOUNT keeps the stat from triggering an automount, so the id reported is that of
    // the path as it is mounted now.
    if (retryOnEintr([&] { return ::statx(dirFd, path.c_str(), AT_NO_AUTOMOUNT, STATX_MNT_ID, &st); }) != 0)
        return sysFailure("statx");
    // The call can succeed yet leave STATX_MNT_ID out of stx_mask; stx_mnt_id is then unfilled, so
    // ENOTSUP is reported instead of a zero id.
    if ((st.stx_mask & STATX_MNT_ID) == 0)
        return sysFailure("statx", ENOTSUP);
    return static_cast<std::uint64_t>(st.stx_mnt_id);
}

SysResult<struct statvfs> statvfsPath(const std::string& path)
{
    struct statvfs st {};
    if (retryOnEintr([&] { return ::statvfs(path.c_str(), &st); }) != 0)
        return sysFailure("statvfs");
    return st;
}

SysResult<void> mkdirAt(int dirFd, const std::string& path, mode_t mode)
{
    if (retryOnEintr([&] { return ::mkdirat(dirFd, path.c_str(), mode); }) != 0)
        return sysFailure("mkdirat");
    return {};
}

SysResult<void> unlinkAt(int dirFd, const std::string& path, int flags)
{
    if (retryOnEintr([&] { return ::unlinkat(dirFd, path.c_str(), flags); }) != 0)
        return sysFailure("unlinkat");
    return {};
}

SysResult<void> fchmodFd(int fd, mode_t mode)
{
    if (retryOnEintr([&] { return ::fchmod(fd, mode); }) != 0)
        return sysFailure("fchmod");
    return {};
}

SysResult<void> fchownFd(int fd, uid_t owner, gid_t group)
{
    if (retryOnEintr([&] { return ::fchown(fd, owner, group); }) != 0)
        return sysFailure("fchown");
    return {};
}

gid_t groupForNewFileIn(const struct stat& folder)
{
    // Example: a folder of mode 02775 with group 100 gives 100; without the set-group-ID bit, the
    // process's effective group.
    return (folder.st_mode & S_ISGID) ? folder.st_gid : ::getegid();
}

SysResult<void> restrictFolderToOwner(int fd)
{
    auto status = fstatFd(fd);
    if (!status)
        return std::unexpected(status.error());
    // Example: a folder at 02755 wants 02700 and one at 0755 wants 0700; only the permission bits
    // (07777) are compared.
    const mode_t wanted = 0700 | (status->st_mode & S_ISGID);
    if ((status->st_mode & 07777) == wanted)
        return {};
    return fchmodFd(fd, wanted);
}

SysResult<void> fsyncFd(int fd)
{
    if (retryOnEintr([&] { return ::fsync(fd); }) != 0)
        return sysFailure("fsync");
    return {};
}

SysResult<void> utimensAt(int dirFd, const std::string& path, const struct timespec times[2], int flags)
{
    if (::utimensat(dirFd, path.c_str(), times, flags) != 0)
        return sysFailure("utimensat");
    return {};
}

SysResult<void> syncFileRange(int fd, std::uint64_t offset, std::uint64_t size, unsigned int flags)
{
    if (retryOnEintr([&] {
            // A size of 0 means through the end of the file, so offset 0 and size 0, as
            // startFileWriteback passes, cover the whole file.
            return ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(size), flags);
        }) != 0)
        return sysFailure("sync_file_range");
    return {};
}

namespace {

// Runs `act` on a descriptor of `path` when it names a regular file; failures are ignored.
template <typename Act>
void onRegularFile(const std::string& path, Act act)
{
    // O_NOFOLLOW makes a link at the path fail to open instead of reaching its target; O_NONBLOCK
    // keeps opening a FIFO from blocking before fstat rejects it.
    auto fd = openAt(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd)
        return;
    if (auto st = fstatFd(fd->get()); st && S_ISREG(st->st_mode))
        act(fd->get());
}

} // namespace

void startFileWriteback(const std::string& path)
{
    onRegularFile(path, [](int fd) { (void)syncFileRange(fd, 0, 0, SYNC_FILE_RANGE_WRITE); });
}

void flushFileQuietly(const std::string& path)
{
    onRegularFile(path, [](int fd) { (void)fsyncFd(fd); });
}

SysResult<std::size_t> readFd(int fd, void* buffer, std::size_t size)
{
    ssize_t got = retryOnEintr([&] { return ::read(fd, buffer, size); });
    if (got < 0)
        return sysFailure("read");
    return static_cast<std::size_t>(got);
}

SysResult<void> writeAll(int fd, const void* buffer, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (size > 0) {
        ssize_t put = retryOnEintr([&] { return ::write(fd, bytes, size); });
        if (put < 0)
            return sysFailure("write");
        // A write of 0 bytes for a nonzero size makes no progress, so it becomes EIO instead of an
        // endless loop.
        if (put == 0)
            return sysFailure("write", EIO);
        // Example: 10000 bytes with a first write of 4096 leaves 5904 to write, starting at byte
        // 4096.
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return {};
}

SysResult<std::size_t> copyFileRange(int inFd, int outFd, std::size_t size)
{
    // Null offsets make the call use and advance both descriptors' own file offsets by the bytes
    // copied.
    ssize_t got = retryOnEintr([&] { return ::copy_file_range(inFd, nullptr, outFd, nullptr, size, 0); });
    if (got < 0)
        return sysFailure("copy_file_range");
    return static_cast<std::size_t>(got);
}

std::string procFdPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

std::string procFdPathForChildren(int fd)
{
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
}

SysResult<void> linkFdAt(int fd, int dirFd, const std::string& name)
{
    std::string from = procFdPath(fd);
    // AT_SYMLINK_FOLLOW makes linkat resolve the /proc magic link to the open file itself instead
    // of linking the link.
    if (retryOnEintr([&] { return ::linkat(AT_FDCWD, from.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW); }) != 0)
        return sysFailure("linkat");
    return {};
}

SysResult<void> renameNoReplaceAt(int fromDirFd, const std::string& fromName, int toDirFd, const std::string& toName)
{
    if (retryOnEintr([&] {
            return ::renameat2(fromDirFd, fromName.c_str(), toDirFd, toName.c_str(), RENAME_NOREPLACE);
        }) == 0)
        return {};
    // Saved at once: the calls that follow may overwrite errno.
    int code = errno;
    // Only these codes mean the kernel or file system lacks the no-replace rename; EEXIST and
    // every other code is returned as renameat2's own.
    if (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP)
        return sysFailure("renameat2", code);
    // NOTE: link + unlink claims the name just as exclusively; the old name goes afterwards.
    if (retryOnEintr([&] { return ::linkat(fromDirFd, fromName.c_str(), toDirFd, toName.c_str(), 0); }) != 0) {
        code = errno;
        // Codes that mean hard links cannot be made here are folded into EOPNOTSUPP; EEXIST and
        // the rest pass through unchanged.
        if (code == EPERM || code == EOPNOTSUPP || code == ENOSYS || code == EINVAL || code == EMLINK)
            code = EOPNOTSUPP;
        return sysFailure("linkat", code);
    }
    (void)unlinkAt(fromDirFd, fromName, 0);
    return {};
}

SysResult<void> renameAt(int fromDirFd, const std::string& fromName, int toDirFd, const std::string& toName)
{
    if (retryOnEintr([&] { return ::renameat(fromDirFd, fromName.c_str(), toDirFd, toName.c_str()); }) != 0)
        return sysFailure("renameat");
    return {};
}

SysResult<std::string> realPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    if (!resolved)
        return sysFailure("realpath");
    return std::string(resolved.get());
}

SysResult<std::vector<std::string>> listDirectory(int dirFd)
{
    // The stream owns a descriptor of its own, so the caller's stays open and unmoved.
    auto listing = openAt(dirFd, ".", O_RDONLY | O_DIRECTORY);
    if (!listing)
        return std::unexpected(listing.error());
    DIR* dir = ::fdopendir(listing->get());
    if (!dir)
        return sysFailure("fdopendir");
    // On success fdopendir owns the descriptor and closedir closes it; on failure the UniqueFd
    // still holds it and closes it.
    listing->release();
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells the two
        // apart, so it is cleared before each call.
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    // Read before closedir, which may change errno.
    int code = errno;
    ::closedir(dir);
    if (code != 0)
        return sysFailure("readdir", code);
    return names;
}

SysResult<void> removeTreeAt(int dirFd, const std::string& name)
{
    // AT_SYMLINK_NOFOLLOW stats a link itself, so the next branch unlinks the link and never walks
    // its target.
    auto st = statAt(dirFd, name, AT_SYMLINK_NOFOLLOW);
    if (!st)
        return std::unexpected(st.error());
    if (!S_ISDIR(st->st_mode))
        return unlinkAt(dirFd, name, 0);
    auto folder = openAt(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!folder)
        return std::unexpected(folder.error());
    auto now = fstatFd(folder->get());
    if (!now)
        return std::unexpected(now.error());
    // The name may have been replaced between the stat and the open; refusing with ESTALE keeps a
    // different folder from being emptied.
    if (!sameFile(*now, *st))
        return sysFailure("removeTreeAt", ESTALE);
    auto names = listDirectory(folder->get());
    if (!names)
        return std::unexpected(names.error());
    for (const auto& entryName : *names)
        (void)removeTreeAt(folder->get(), entryName);
    return unlinkAt(dirFd, name, AT_REMOVEDIR);
}

} // namespace kestrova::base
