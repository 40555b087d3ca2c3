/*
 * Enforces the privacy rules for recording folders through descriptors. The volume must be of the
 * posix class and a folder must belong to the effective user; an ACL with named user or group
 * entries, or any default ACL, counts as letting others in. securePrivateFolder sets the mode and
 * clears ACLs on a fresh folder, then reads everything back, while openFolder only checks.
 * checkAncestry walks the path upward through the base walker and turns each fault into an error
 * whose call names the folder. Refusals carry EACCES with a readable reason.
 */
#include "Kestrova/recording/storage/folder_safety.h"

#include "kestrova_base/files/posix_acl.h"
#include "kestrova_base/files/safe_folder.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/files/volume.h"

#include <fcntl.h>
#include <unistd.h>

namespace kestrova::app::recording_folders {

namespace {

constexpr int kSafetyFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

// Only named user and named group entries count. The owner, owning-group, other and mask entries
// of a minimal ACL do not.
bool namesSomeoneElse(const base::Acl& acl)
{
    for (const auto& entry : acl)
        if (entry.tag == base::AclTag::user || entry.tag == base::AclTag::group)
            return true;
    return false;
}

// EACCES whose call names the folder and why it was refused, for the log; the user reads only
// the system's text.
std::unexpected<RecordingFailure> refused(const std::filesystem::path& folder, const std::string& why)
{
    return posixFailure(folder.string() + " " + why, EACCES);
}

// Within the walk up from `folder`: "<ancestor>, above <folder>,".
std::string walkedName(const std::filesystem::path& at, const std::filesystem::path& folder)
{
    // For at "/a" and folder "/a/b" this gives "/a, above /a/b,"; for the folder itself it gives
    // just its path.
    return at == folder ? at.string() : at.string() + ", above " + folder.string() + ",";
}

std::unexpected<RecordingFailure> refusedOnWalk(const std::filesystem::path& at, const std::filesystem::path& folder,
                                                const std::string& why)
{
    return posixFailure(walkedName(at, folder) + " " + why, EACCES);
}

std::string ownerText(const struct stat& status)
{
    return "is owned by uid " + std::to_string(status.st_uid) + ", not this user or root";
}

constexpr std::string_view kAclEntryReason = "has an ACL entry for another user or group";

} // namespace

Result<void> checkFileSystem(int descriptor)
{
    auto facts = base::volumeFactsOfFd(descriptor);
    if (!facts)
        return failureOf(facts.error());
    // Every volume class other than posix is refused, unknown classes included.
    if (facts->volumeClass != base::VolumeClass::posix)
        return recordingFailure(RecordingError::Code::unsupportedRecordingStorage);
    return {};
}

Result<bool> hasNoAllowEntries(int descriptor)
{
    auto access = base::readAcl(descriptor, base::AclKind::access);
    if (!access)
        return failureOf(access.error());
    // An empty optional means the object has no access ACL, which passes.
    if (*access && namesSomeoneElse(**access))
        return false;
    auto defaults = base::readAcl(descriptor, base::AclKind::defaults);
    if (!defaults)
        return failureOf(defaults.error());
    // A default ACL of any content is handed to everything made inside.
    return !defaults->has_value();
}

Result<void> securePrivateFolder(int descriptor)
{
    if (auto local = checkFileSystem(descriptor); !local)
        return local;
    // The mode is set before the ACL is cleared. The read-back below decides the result, not the
    // return values of these steps.
    if (auto changed = base::fchmodFd(descriptor, kPrivateFolderMode); !changed)
        return failureOf(changed.error());
    if (!base::clearExtendedACL(descriptor))
        return posixFailure("clearExtendedACL", EACCES);
    auto status = base::fstatFd(descriptor);
    auto clear = hasNoAllowEntries(descriptor);
    // A failed stat or ACL read is also reported as unsupportedRecordingStorage instead of as its
    // own error. The owner must be the effective uid and the permission bits must equal
    // kPrivateFolderMode exactly.
    if (!status || status->st_uid != ::geteuid() || (status->st_mode & 0777) != kPrivateFolderMode || !clear || !*clear)
        return recordingFailure(RecordingError::Code::unsupportedRecordingStorage);
    return {};
}

Result<base::UniqueFd> openFolder(const std::filesystem::path& folder, FolderPrivacy privacy)
{
    auto fd = base::openAt(AT_FDCWD, folder.string(), kSafetyFolderFlags);
    if (!fd)
        return failureOf(fd.error());
    if (auto local = checkFileSystem(fd->get()); !local)
        return std::unexpected(local.error());
    auto status = base::fstatFd(fd->get());
    if (!status)
        return failureOf(status.error());
    // Unlike the ancestry walk, this check does not accept root as owner.
    if (status->st_uid != ::geteuid())
        return refused(folder, "is owned by uid " + std::to_string(status->st_uid) + ", not this user");
    if (privacy == FolderPrivacy::requirePrivate) {
        auto clear = hasNoAllowEntries(fd->get());
        if (!clear)
            return std::unexpected(clear.error());
        // ACL read errors have already been returned by this point. Only the permission bits are
        // compared, but the message also shows the setuid, setgid and sticky bits.
        if ((status->st_mode & 0777) != kPrivateFolderMode)
            return refused(folder, "has mode " + base::octalMode(status->st_mode & 07777) + ", not 0700");
        if (!*clear)
            return refused(folder, std::string(kAclEntryReason));
    }
    return std::move(*fd);
}

Result<void> checkAncestry(const std::filesystem::path& folder)
{
    std::filesystem::path path = std::filesystem::absolute(folder).lexically_normal();
    // "/a/b/" normalises to "/a/b/"; the walk wants the folder itself.
    if (path.has_relative_path() && !path.has_filename())
        path = path.parent_path();
    // Not even root's sticky /tmp: another user could make the recordings' names there first.
    auto unsafe = base::firstUnsafeFolderUp(path, base::kNobodyElseWritesWalk);
    // If the walk finds no fault, the folder passes.
    if (!unsafe)
        return {};
    using base::FolderFault;
    switch (unsafe->fault) {
    case FolderFault::missing:
        return refusedOnWalk(unsafe->folder, path,
                             "cannot be examined (" + base::errnoText(unsafe->error.code) + ")");
    case FolderFault::notOwned:
        return refusedOnWalk(unsafe->folder, path, ownerText(unsafe->status));
    case FolderFault::writableByOthers:
        return refusedOnWalk(unsafe->folder, path,
                             "has mode " + base::octalMode(unsafe->status.st_mode & 07777)
                                 + ", writable by other users");
    case FolderFault::aclLetsOthersIn:
        return refusedOnWalk(unsafe->folder, path, std::string(kAclEntryReason));
    case FolderFault::notFolder:
        return posixFailure(unsafe->folder.string(), ENOTDIR);
    // These faults, and any value the switch does not list, fall through to EINVAL naming the
    // folder.
    case FolderFault::notAbsolute:
    case FolderFault::foreignVolume:
        break;
    case FolderFault::notOpenable:
    case FolderFault::unreadable:
    case FolderFault::aclUnreadable:
        return failureOf(unsafe->error);
    }
    return posixFailure(unsafe->folder.string(), EINVAL);
}

Result<std::filesystem::path> resolvedFolder(const std::filesystem::path& folder)
{
    // Links anywhere in the path are resolved, so the result can name a folder outside the given
    // path. Failures are passed on unchanged.
    auto resolved = base::realPath(folder.string());
    if (!resolved)
        return failureOf(resolved.error());
    return std::filesystem::path(*resolved);
}

} // namespace kestrova::app::recording_folders
