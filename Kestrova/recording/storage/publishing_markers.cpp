/*
 * Keeps a two-step publication marker inside a leased take folder. beginPublishing opens or
 * creates the publishing marker, checks it, syncs it and the folder, and returns the device and
 * inode of the object it opened. finishPublishing and removeMarker act only while the name still
 * carries that identity. isPublished checks the renamed marker the same way beginPublishing checks
 * the first one.
 */
#include "Kestrova/recording/storage/publishing_markers.h"

#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace kestrova::app::recording_folders {

namespace {

// An empty private file of this user: the only thing a marker may be.
bool isEmptyPrivateFile(const struct stat& status)
{
    // Masking with 0777 drops the type bits so only permissions meet kPrivateFileMode, and a zero
    // size refuses any file that already holds bytes.
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 0777) == kPrivateFileMode
           && status.st_size == 0;
}

} // namespace

Result<Identity> beginPublishing(const Lease& lease)
{
    // Without O_EXCL a marker left by an earlier try is reopened, and the mode applies only on
    // creation. O_NOFOLLOW fails on a link, and O_NONBLOCK keeps a FIFO from blocking the open.
    auto marker = base::openAt(lease.descriptor(), std::string(kPublishingMarkerName),
                                   O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW, kPrivateFileMode);
    if (!marker)
        return failureOf(marker.error());
    auto status = base::fstatFd(marker->get());
    if (!status)
        return failureOf(status.error());
    if (!isEmptyPrivateFile(*status))
        return posixFailure("beginPublishing", EACCES);
    if (auto synced = base::fsyncFd(marker->get()); !synced)
        return failureOf(synced.error());
    // The folder sync makes the new name entry durable, not just the file.
    if (auto synced = base::fsyncFd(lease.descriptor()); !synced)
        return failureOf(synced.error());
    // Taken from the fstat of the opened descriptor, so it names the object actually checked.
    return Identity::of(*status);
}

bool finishPublishing(const Lease& lease, const Identity& marker)
{
    auto status = base::statAt(lease.descriptor(), std::string(kPublishingMarkerName), AT_SYMLINK_NOFOLLOW);
    if (!status || Identity::of(*status) != marker)
        return false;
    // Fails when the published name already exists.
    if (!base::renameNoReplaceAt(lease.descriptor(), std::string(kPublishingMarkerName), lease.descriptor(),
                                     std::string(kPublishedMarkerName)))
        return false;
    // A failed sync reports false although the rename has happened.
    return base::fsyncFd(lease.descriptor()).has_value();
}

bool removeMarker(const std::string& name, const Identity& marker, const Lease& lease)
{
    auto status = base::statAt(lease.descriptor(), name, AT_SYMLINK_NOFOLLOW);
    // Only a missing name counts as removed; any other stat error is false.
    if (!status)
        return status.error().code == ENOENT;
    if (!S_ISREG(status->st_mode) || status->st_uid != ::geteuid() || Identity::of(*status) != marker)
        return false;
    auto removed = base::unlinkAt(lease.descriptor(), name, 0);
    // ENOENT here means the file went between stat and unlink.
    return removed || removed.error().code == ENOENT;
}

bool isPublished(const Lease& lease)
{
    auto marker = base::openAt(lease.descriptor(), std::string(kPublishedMarkerName),
                                   O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (!marker)
        return false;
    auto status = base::fstatFd(marker->get());
    return status && isEmptyPrivateFile(*status);
}

} // namespace kestrova::app::recording_folders
