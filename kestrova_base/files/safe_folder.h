// Folders only this user (and root) can change: the walk up a folder's ancestry that proves it,
// under the rule its caller needs, and the private folders made on top of such a folder.
// Synchronous, stateless, any thread.
#pragma once

#include "kestrova_base/files/posix_acl.h"
#include "kestrova_base/log/sys_error.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrova::base {

// What one folder of a walk failed on.
enum class FolderFault {
    notAbsolute,
    missing,          // lstat failed: `error`
    notOwned,         // owned by neither this user nor root: `status`
    notOpenable,      // could not be opened as a folder: `error`
    unreadable,       // its status or volume could not be read: `error`
    notFolder,
    writableByOthers, // group or world write: `status`
    foreignVolume,    // not a local volume that enforces ownership: `volumeType`
    aclUnreadable,    // `error`
    aclLetsOthersIn,  // an ACL entry the rule refuses
};

struct UnsafeFolder {
    std::filesystem::path folder;
    FolderFault fault = FolderFault::missing;
    SysError error;
    struct stat status {};
    std::string volumeType;
};

// Which ancestry passes a walk.
struct FolderWalkRule {
    // Above the folder itself, root's sticky folders (/tmp) may be writable by all: nobody else
    // can remove or replace what we own inside them. Their ACL is not looked at either.
    bool rootStickyAncestorsPass = false;
    // Every folder on a local volume that enforces ownership.
    bool requireLocalVolume = false;
    enum class Acl {
        noWriteEntries,       // no named user or group entry that may write
        noNamedEntries,       // no named user or group entry at all, and no default ACL
    } acl = Acl::noNamedEntries;
};

// The private work folders' rule: /tmp passes, foreign volumes and write entries do not.
inline constexpr FolderWalkRule kWorkFolderWalk{.rootStickyAncestorsPass = true,
                                                .requireLocalVolume = true,
                                                .acl = FolderWalkRule::Acl::noWriteEntries};
// Nothing above the folder may be writable by anyone else, not even a sticky /tmp.
inline constexpr FolderWalkRule kNobodyElseWritesWalk{};

// The first folder from `folder` up to "/", along the path's own components, that fails the
// rule; nullopt when none does. A link owned by root or this user is followed and its target
// checked. Trailing slashes are ignored; a relative path fails notAbsolute.
std::optional<UnsafeFolder> firstUnsafeFolderUp(const std::filesystem::path& folder, const FolderWalkRule& rule);

// The walk with kWorkFolderWalk along the given path and along its resolved form; the first
// folder that fails. A folder that cannot be resolved fails missing.
std::optional<UnsafeFolder> firstUnsafeFolder(const std::filesystem::path& folder);

// No folder fails `firstUnsafeFolder`.
bool isSafeDirectory(const std::filesystem::path& folder);

// Permission bits as four octal digits: "0755".
std::string octalMode(mode_t mode);

// open(path, O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC); -1 with errno on failure.
int openDirectoryNoFollow(const std::string& path);

struct PrivateDirectoryOperations {
    std::function<bool(int fd)> clearACL = clearExtendedACL;
    std::function<int(const std::string& path)> openDirectory = openDirectoryNoFollow;
    std::function<int(int fd, struct stat& st)> statDescriptor = [](int fd, struct stat& st) { return ::fstat(fd, &st); };
    // False for a folder made inside a destination, which may be shared with others: the new
    // folder is checked on its own descriptor all the same.
    bool requireSafeParent = true;
};

// mkdir 0700 under a safe parent, then verified on its descriptor: a directory of the
// effective user, same device and inode as made, permission bits exactly 0700 (a set-group-ID
// bit passed on by the parent stays), no ACL. EACCES for a refused check, else the failing
// call's errno. A folder that already exists fails EEXIST untouched; a folder made here and
// then refused is removed when it is still the same one.
[[nodiscard]] SysResult<void> createPrivateDirectory(const std::filesystem::path& folder,
                                                     const PrivateDirectoryOperations& operations = {});

} // namespace kestrova::base
