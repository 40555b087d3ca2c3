/*
 * Makes and checks private take folders under a recovery root and locks them. ensurePrivateRoot
 * prepares the root and makeTakeFolder adds a uniquely named folder. acquireLease verifies the
 * folder and takes a non-blocking flock kept by the Lease. verifyLease confirms that the path
 * still names the locked folder, and removeTakeFiles undoes a take by identity. Checks on the
 * parent cover both the given path and its resolved form.
 */
#include "Kestrova/recording/storage/take_folders.h"

#include "Kestrova/recording/storage/folder_safety.h"

#include "kestrova_base/files/make_folders.h"
#include "kestrova_base/files/random_id.h"
#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kestrova::app::recording_folders {

namespace {

std::filesystem::path parentOf(const std::filesystem::path& folder)
{
    // Made absolute and normalised so a trailing separator changes nothing. For example "/x/take/"
    // has an empty filename, becomes "/x/take", and yields "/x".
    std::filesystem::path path = std::filesystem::absolute(folder).lexically_normal();
    if (path.has_relative_path() && !path.has_filename())
        path = path.parent_path();
    return path.parent_path();
}

std::string lastComponent(const std::filesystem::path& folder)
{
    // The same normalisation, so "/x/take/" gives "take".
    std::filesystem::path path = std::filesystem::absolute(folder).lexically_normal();
    if (path.has_relative_path() && !path.has_filename())
        path = path.parent_path();
    return path.filename().string();
}

// The folder's ancestry along the given path and along the resolved one.
[[nodiscard]] Result<void> checkBothAncestries(const std::filesystem::path& folder)
{
    // The given path is checked first, then the resolved one, which differs when links sit in the
    // ancestry.
    if (auto given = checkAncestry(folder); !given)
        return given;
    auto resolved = resolvedFolder(folder);
    if (!resolved)
        return std::unexpected(resolved.error());
    return checkAncestry(*resolved);
}

} // namespace

Result<void> ensurePrivateRoot(const std::filesystem::path& root)
{
    const std::filesystem::path parent = parentOf(root);
    // NOTE: the root sits in the program's own data folder, which a new account may not have
    // yet; whatever gets made here is checked like any other ancestor below.
    if (auto existing = base::statAt(AT_FDCWD, parent.string(), AT_SYMLINK_NOFOLLOW);
        !existing && existing.error().code == ENOENT) {
        if (auto made = base::makeFolders(parent); !made)
            return failureOf(made.error());
    }
    if (auto safe = checkBothAncestries(parent); !safe)
        return safe;
    // A root made now is secured. EEXIST means it already existed, and then it must already be
    // private, because it is only opened, never changed.
    auto made = base::mkdirAt(AT_FDCWD, root.string(), kPrivateFolderMode);
    if (made) {
        auto fd = openFolder(root, FolderPrivacy::any);
        if (!fd)
            return std::unexpected(fd.error());
        return securePrivateFolder(fd->get());
    }
    if (made.error().code != EEXIST)
        return failureOf(made.error());
    auto fd = openFolder(root, FolderPrivacy::requirePrivate);
    if (!fd)
        return std::unexpected(fd.error());
    return {};
}

Result<std::filesystem::path> makeTakeFolder(const std::filesystem::path& root)
{
    if (auto ready = ensurePrivateRoot(root); !ready)
        return std::unexpected(ready.error());
    // The random UUID name keeps this mkdir from meeting an existing folder; an EEXIST would still
    // be returned as a failure.
    const std::filesystem::path folder = root / (std::string(kTakeFolderPrefix) + base::makeUuidV4());
    if (auto made = base::mkdirAt(AT_FDCWD, folder.string(), kPrivateFolderMode); !made)
        return failureOf(made.error());
    auto fd = openFolder(folder, FolderPrivacy::any);
    if (!fd)
        return std::unexpected(fd.error());
    // The empty folder is removed again, best effort, so no unsecured take folder stays.
    if (auto secured = securePrivateFolder(fd->get()); !secured) {
        (void)base::unlinkAt(AT_FDCWD, folder.string(), AT_REMOVEDIR);
        return std::unexpected(secured.error());
    }
    return folder;
}

Result<void> verifyTakeFolder(const std::filesystem::path& folder)
{
    if (auto safe = checkBothAncestries(parentOf(folder)); !safe)
        return safe;
    // The ancestry check covers the parent; the folder itself must open as private.
    auto fd = openFolder(folder, FolderPrivacy::requirePrivate);
    if (!fd)
        return std::unexpected(fd.error());
    return {};
}

Result<LeaseRef> acquireLease(const std::filesystem::path& folder)
{
    if (auto verified = verifyTakeFolder(folder); !verified)
        return std::unexpected(verified.error());
    // The folder is opened again after verification, and this descriptor is the one locked and
    // kept by the lease.
    auto fd = openFolder(folder, FolderPrivacy::requirePrivate);
    if (!fd)
        return std::unexpected(fd.error());
    // flock locks belong to the open file description, so a second lease in this process also gets
    // EWOULDBLOCK. errno is read straight after the call.
    if (base::retryOnEintr([&] { return ::flock(fd->get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK)
            return recordingFailure(RecordingError::Code::recordingInUse);
        return posixFailure("flock", errno);
    }
    return std::make_shared<const Lease>(std::move(*fd));
}

Result<void> verifyLease(const Lease& lease, const std::filesystem::path& folder)
{
    if (auto verified = verifyTakeFolder(folder); !verified)
        return verified;
    auto locked = base::fstatFd(lease.descriptor());
    // AT_SYMLINK_NOFOLLOW gives a link at the path its own identity. A renamed-away folder or a
    // replacement therefore fails sameFile.
    auto named = base::statAt(AT_FDCWD, folder.string(), AT_SYMLINK_NOFOLLOW);
    if (!locked || !named || !base::sameFile(*locked, *named))
        return recordingFailure(RecordingError::Code::recordingInUse);
    return {};
}

void removeTakeFiles(const std::filesystem::path& folder, const Lease& lease,
                     const std::map<std::string, Identity>& files)
{
    // When the path no longer names the leased folder, nothing is removed.
    if (!verifyLease(lease, folder))
        return;
    for (const auto& [name, identity] : files) {
        // Names are looked up through the leased descriptor, so a swapped path cannot redirect the
        // unlinks.
        auto status = base::statAt(lease.descriptor(), name, AT_SYMLINK_NOFOLLOW);
        if (status && S_ISREG(status->st_mode) && status->st_uid == ::geteuid() && Identity::of(*status) == identity)
            (void)base::unlinkAt(lease.descriptor(), name, 0);
    }
    auto parent = openFolder(parentOf(folder), FolderPrivacy::requirePrivate);
    if (!parent)
        return;
    auto locked = base::fstatFd(lease.descriptor());
    auto named = base::statAt(parent->get(), lastComponent(folder), AT_SYMLINK_NOFOLLOW);
    // AT_REMOVEDIR fails on a folder that still has entries, so a file left behind keeps the
    // folder.
    if (locked && named && base::sameFile(*locked, *named))
        (void)base::unlinkAt(parent->get(), lastComponent(folder), AT_REMOVEDIR);
}

} // namespace kestrova::app::recording_folders
