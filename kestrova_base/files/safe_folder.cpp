/*
 * Decides whether a folder and each of its ancestors can be changed only by this user or root, and
 * makes private 0700 folders on top of such a folder. folderFault judges one folder under a
 * FolderWalkRule, and firstUnsafeFolderUp applies it from the folder up to "/". firstUnsafeFolder
 * runs that walk with kWorkFolderWalk over the path as given and over its resolved form.
 * createPrivateDirectory checks the parent through isSafeDirectory, verifies the new folder on its
 * own descriptor, and removes it on any refusal.
 */
#include "kestrova_base/files/safe_folder.h"

#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/files/volume.h"
#include "kestrova_base/scope_exit.h"

#include <fcntl.h>
#include <unistd.h>

namespace kestrova::base {

namespace fs = std::filesystem;

namespace {

bool ownedByUsOrRoot(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

// Under noWriteEntries only a named user or group entry with the write bit counts; under
// noNamedEntries any named entry does. Mask, owner, owning-group and other entries are never
// counted here.
bool aclLetsOthersIn(const Acl& acl, FolderWalkRule::Acl rule)
{
    for (const auto& entry : acl)
        if ((entry.tag == AclTag::user || entry.tag == AclTag::group)
            && (rule == FolderWalkRule::Acl::noNamedEntries || (entry.perm & kAclWrite)))
            return true;
    return false;
}

std::optional<UnsafeFolder> folderFault(const std::string& path, bool isAncestor, const FolderWalkRule& rule)
{
    const auto fault = [&](FolderFault kind) { return UnsafeFolder{fs::path(path), kind, {}, {}, {}}; };
    // The path is first examined without following a final link, so a link owned by another user
    // fails notOwned before its target is reached.
    auto linkStat = statAt(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
    if (!linkStat) {
        auto unsafe = fault(FolderFault::missing);
        unsafe.error = linkStat.error();
        return unsafe;
    }
    if (!ownedByUsOrRoot(linkStat->st_uid)) {
        auto unsafe = fault(FolderFault::notOwned);
        unsafe.status = *linkStat;
        return unsafe;
    }
    // A link owned by root or by us is followed; the checks below then see its target.
    const int flags = O_PATH | O_DIRECTORY | (S_ISLNK(linkStat->st_mode) ? 0 : O_NOFOLLOW);
    // When the path was not a link at the lstat, O_NOFOLLOW makes the open fail if a link has been
    // swapped in since then. O_PATH opens the folder without needing read permission on it.
    auto fd = openAt(AT_FDCWD, path, flags);
    if (!fd) {
        auto unsafe = fault(FolderFault::notOpenable);
        unsafe.error = fd.error();
        return unsafe;
    }
    auto st = fstatFd(fd->get());
    if (!st) {
        auto unsafe = fault(FolderFault::unreadable);
        unsafe.error = st.error();
        return unsafe;
    }
    std::optional<VolumeFacts> volume;
    if (rule.requireLocalVolume) {
        auto facts = volumeFactsOfFd(fd->get());
        if (!facts) {
            auto unsafe = fault(FolderFault::unreadable);
            unsafe.error = facts.error();
            return unsafe;
        }
        volume = *facts;
    }
    // Used only after the folder has proved to be a directory. The starting folder is never an
    // ancestor, so it can never pass as a shared sticky folder.
    const bool sharedSticky = rule.rootStickyAncestorsPass && isAncestor && st->st_uid == 0
        && (st->st_mode & S_ISVTX) != 0;
    if (!S_ISDIR(st->st_mode))
        return fault(FolderFault::notFolder);
    if (!ownedByUsOrRoot(st->st_uid)) {
        auto unsafe = fault(FolderFault::notOwned);
        unsafe.status = *st;
        return unsafe;
    }
    // 022 are the group and other write bits; a root-owned sticky ancestor with mode 1777 still
    // passes this check.
    if ((st->st_mode & 022) != 0 && !sharedSticky) {
        auto unsafe = fault(FolderFault::writableByOthers);
        unsafe.status = *st;
        return unsafe;
    }
    if (volume && volume->volumeClass != VolumeClass::posix) {
        auto unsafe = fault(FolderFault::foreignVolume);
        unsafe.volumeType = volume->typeName;
        return unsafe;
    }
    // Shared sticky ancestors return here, so their ACLs are never read.
    if (sharedSticky)
        return std::nullopt;
    auto acl = readAcl(fd->get(), AclKind::access);
    if (!acl) {
        auto unsafe = fault(FolderFault::aclUnreadable);
        unsafe.error = acl.error();
        return unsafe;
    }
    if (*acl && aclLetsOthersIn(**acl, rule.acl))
        return fault(FolderFault::aclLetsOthersIn);
    if (rule.acl == FolderWalkRule::Acl::noNamedEntries) {
        // A default ACL of any content is handed to everything made inside.
        auto defaults = readAcl(fd->get(), AclKind::defaults);
        if (!defaults) {
            auto unsafe = fault(FolderFault::aclUnreadable);
            unsafe.error = defaults.error();
            return unsafe;
        }
        if (*defaults)
            return fault(FolderFault::aclLetsOthersIn);
    }
    return std::nullopt;
}

} // namespace

std::optional<UnsafeFolder> firstUnsafeFolderUp(const fs::path& start, const FolderWalkRule& rule)
{
    fs::path folder = start;
    for (bool isAncestor = false;; isAncestor = true) {
        std::string text = folder.string();
        // Trailing slashes are dropped, except from "/" itself. "/home/u/" walks "/home/u", then
        // "/home", then "/", and only the first of these counts as the folder rather than an
        // ancestor.
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        if (!fs::path(text).is_absolute())
            return UnsafeFolder{fs::path(text), FolderFault::notAbsolute, {}, {}, {}};
        if (auto unsafe = folderFault(text, isAncestor, rule))
            return unsafe;
        if (text == "/")
            return std::nullopt;
        folder = fs::path(text).parent_path();
    }
}

std::optional<UnsafeFolder> firstUnsafeFolder(const fs::path& folder)
{
    if (!folder.is_absolute())
        return UnsafeFolder{folder, FolderFault::notAbsolute, {}, {}, {}};
    auto resolved = realPath(folder.string());
    if (!resolved)
        return UnsafeFolder{folder, FolderFault::missing, resolved.error(), {}, {}};
    // A path containing ".." or links can list folders other than those it resolves through, so
    // both component lists are walked, the path as given first.
    if (auto unsafe = firstUnsafeFolderUp(folder, kWorkFolderWalk))
        return unsafe;
    return firstUnsafeFolderUp(*resolved, kWorkFolderWalk);
}

bool isSafeDirectory(const fs::path& folder)
{
    return !firstUnsafeFolder(folder);
}

std::string octalMode(mode_t mode)
{
    std::string text;
    // Produces four digits starting at bit 9: the special bits, then owner, group and others. Mode
    // 040755 gives "0755".
    for (int shift = 9; shift >= 0; shift -= 3)
        text += static_cast<char>('0' + ((mode >> shift) & 07));
    return text;
}

int openDirectoryNoFollow(const std::string& path)
{
    return retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC); });
}

SysResult<void> createPrivateDirectory(const fs::path& folder, const PrivateDirectoryOperations& operations)
{
    const std::string path = folder.string();
    if (path.empty())
        return sysFailure("createPrivateDirectory", EINVAL);
    if (operations.requireSafeParent && !isSafeDirectory(folder.parent_path()))
        return sysFailure("createPrivateDirectory", EACCES);
    // mkdir fails on an existing folder before the removal guard is set up, so such a folder is
    // never touched.
    if (auto made = mkdirAt(AT_FDCWD, path, 0700); !made)
        return std::unexpected(made.error());
    const uid_t me = ::geteuid();
    auto made = statAt(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
    if (!made || !S_ISDIR(made->st_mode) || made->st_uid != me)
        return sysFailure("createPrivateDirectory", EACCES);

    UniqueFd fd;
    // From here on a refused folder goes again, but only while it is still the one we made.
    ScopeExit removeOnFailure([&] {
        fd.reset();
        auto now = statAt(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
        if (now && S_ISDIR(now->st_mode) && now->st_uid == me && sameFile(*now, *made))
            (void)unlinkAt(AT_FDCWD, path, AT_REMOVEDIR);
    });
    int raw = operations.openDirectory(path);
    if (raw < 0)
        return sysFailure("open");
    fd.reset(raw);
    struct stat st {};
    // The descriptor must name the same folder that was recorded just after mkdir, owned by us. A
    // different folder swapped in under the name is refused, and the guard then leaves it in
    // place.
    if (operations.statDescriptor(fd.get(), st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me
        || !sameFile(st, *made))
        return sysFailure("createPrivateDirectory", EACCES);
    if (auto changed = restrictFolderToOwner(fd.get()); !changed)
        return std::unexpected(changed.error());
    auto after = fstatFd(fd.get());
    // Only the permission bits are compared, so a set-group-ID bit passed on by the parent does
    // not fail the check.
    if (!after || !S_ISDIR(after->st_mode) || after->st_uid != me || (after->st_mode & 0777) != 0700)
        return sysFailure("createPrivateDirectory", EACCES);
    if (!operations.clearACL(fd.get()))
        return sysFailure("createPrivateDirectory", EACCES);
    removeOnFailure.release();
    return {};
}

} // namespace kestrova::base
