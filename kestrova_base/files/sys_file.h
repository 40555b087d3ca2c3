// One wrapper per file-system call: errno becomes a SysError, EINTR is retried, every
// descriptor is close-on-exec.
#pragma once

#include "kestrova_base/files/file_identity.h"
#include "kestrova_base/files/unique_fd.h"
#include "kestrova_base/log/sys_error.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::base {

// openat with O_CLOEXEC always added.
[[nodiscard]] SysResult<UniqueFd> openAt(int dirFd, const std::string& path, int flags, mode_t mode = 0);

[[nodiscard]] SysResult<struct stat> fstatFd(int fd);
// fstatat; pass AT_SYMLINK_NOFOLLOW for lstat semantics.
[[nodiscard]] SysResult<struct stat> statAt(int dirFd, const std::string& path, int flags);
[[nodiscard]] SysResult<struct statfs> fstatfsFd(int fd);
// The mount a path lies on (statx's mount id, links followed). Two folders on one device can
// still be two mounts, between which link and rename fail with EXDEV. ENOTSUP on kernels
// that do not report it.
[[nodiscard]] SysResult<std::uint64_t> mountIdAt(int dirFd, const std::string& path);
[[nodiscard]] SysResult<struct statvfs> statvfsPath(const std::string& path);

[[nodiscard]] SysResult<void> mkdirAt(int dirFd, const std::string& path, mode_t mode);
[[nodiscard]] SysResult<void> unlinkAt(int dirFd, const std::string& path, int flags);
[[nodiscard]] SysResult<void> fchmodFd(int fd, mode_t mode);
[[nodiscard]] SysResult<void> fchownFd(int fd, uid_t owner, gid_t group);
// The group a file made in the folder gets: the folder's when it is set-group-ID, else ours.
gid_t groupForNewFileIn(const struct stat& folder);
// Makes the open folder this user's alone (0700), keeping the set-group-ID bit it was given,
// so that what is made in it takes the group it would take where the folder lies. Left as it
// is when it already is so: a chmod by someone outside the folder's group drops that bit.
[[nodiscard]] SysResult<void> restrictFolderToOwner(int fd);
[[nodiscard]] SysResult<void> fsyncFd(int fd);
// utimensat: UTIME_NOW and UTIME_OMIT as the times' nanoseconds; AT_SYMLINK_NOFOLLOW in flags
// sets a link's own times.
[[nodiscard]] SysResult<void> utimensAt(int dirFd, const std::string& path, const struct timespec times[2], int flags);
// sync_file_range: starts (and with the WAIT flags, awaits) writeback of a byte range. Not a
// substitute for fsync: it writes no metadata and flushes no disk cache.
[[nodiscard]] SysResult<void> syncFileRange(int fd, std::uint64_t offset, std::uint64_t size, unsigned int flags);
// Starts writeback of a regular file's data and returns at once; only a hint, so failures are
// ignored. The later fsync still decides.
void startFileWriteback(const std::string& path);
// Flushes a regular file to the disk and waits, ignoring failures: it only spares a later fsync,
// which still decides.
void flushFileQuietly(const std::string& path);

[[nodiscard]] SysResult<std::size_t> readFd(int fd, void* buffer, std::size_t size);
// Writes everything or fails.
[[nodiscard]] SysResult<void> writeAll(int fd, const void* buffer, std::size_t size);
// copy_file_range from both descriptors' current offsets; 0 at the source's end.
[[nodiscard]] SysResult<std::size_t> copyFileRange(int inFd, int outFd, std::size_t size);

// "/proc/self/fd/N": the path form of a descriptor for calls that take paths (xattrs, linkat).
std::string procFdPath(int fd);
// "/proc/<pid>/fd/N": the same for the tools we start too, for whom "self" is themselves.
std::string procFdPathForChildren(int fd);

// Gives the open file a new name: linkat of /proc/self/fd/N. Never replaces (EEXIST).
[[nodiscard]] SysResult<void> linkFdAt(int fd, int dirFd, const std::string& name);

// Renames without ever replacing the target: renameat2(RENAME_NOREPLACE), and where the
// file system lacks it, link + unlink. EEXIST when the target exists; EOPNOTSUPP when
// neither form is possible.
[[nodiscard]] SysResult<void> renameNoReplaceAt(int fromDirFd, const std::string& fromName, int toDirFd,
                                  const std::string& toName);

// renameat: replaces an existing target in one step. Only for files whose format allows it
// (small documents the user chose to overwrite), never for published media.
[[nodiscard]] SysResult<void> renameAt(int fromDirFd, const std::string& fromName, int toDirFd, const std::string& toName);

[[nodiscard]] SysResult<std::string> realPath(const std::string& path);

// Names in the folder open at dirFd, "." and ".." left out, hidden names included.
[[nodiscard]] SysResult<std::vector<std::string>> listDirectory(int dirFd);

// Removes `name` under dirFd and, for a folder, all it holds. Never follows a symbolic link:
// a link is unlinked itself, never its target.
[[nodiscard]] SysResult<void> removeTreeAt(int dirFd, const std::string& name);

// Whether two stats name one file object.
inline bool sameFile(const struct stat& a, const struct stat& b)
{
    return base::FileIdentity::of(a) == base::FileIdentity::of(b);
}

} // namespace kestrova::base
