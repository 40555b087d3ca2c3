/*
 * Checks that a destination folder can hold recordings and records an identity for it.
 * makeCheckFolder resolves the path, opens it without following a final link and checks its file
 * system, then makes, secures and removes a uniquely named private folder inside it.
 * destinationIdentity pairs a descriptor with its path, stamping both before and after the volume
 * query so that a swap of the folder in between is caught. Stamps come from statx and carry the
 * creation time only where the file system reports it.
 */
#include "Kestrova/recording/storage/destination_check.h"

#include "Kestrova/recording/storage/folder_safety.h"
#include "Kestrova/recording/storage/volume_identity.h"
#include "kestrova_base/files/file_identity.h"

#include "kestrova_base/files/random_id.h"
#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrova::app::recording_folders {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

// What identifies a folder: the file object and, where the file system keeps it, creation time.
struct FolderStamp {
    base::FileIdentity object;
    std::optional<std::int64_t> birthSeconds;
    std::optional<std::int64_t> birthNanoseconds;

    bool sameObject(const FolderStamp& other) const { return object == other.object; }
};

// Stamps whatever dirFd and path reach, without triggering automounts. Creation time is requested
// but filled in only when the returned mask includes it, so file systems without it leave both
// birth fields empty.
std::optional<FolderStamp> stampAt(int dirFd, const std::string& path, int flags)
{
    struct statx st {};
    if (base::retryOnEintr([&] {
            return ::statx(dirFd, path.c_str(), flags | AT_NO_AUTOMOUNT, STATX_INO | STATX_BTIME, &st);
        }) != 0)
        return std::nullopt;
    FolderStamp stamp{base::FileIdentity::of(st), std::nullopt, std::nullopt};
    if (st.stx_mask & STATX_BTIME) {
        stamp.birthSeconds = st.stx_btime.tv_sec;
        stamp.birthNanoseconds = st.stx_btime.tv_nsec;
    }
    return stamp;
}

std::optional<FolderStamp> stampOfDescriptor(int descriptor)
{
    // An empty path with AT_EMPTY_PATH stamps the open descriptor itself.
    return stampAt(descriptor, "", AT_EMPTY_PATH);
}

std::optional<FolderStamp> stampOfPath(const std::filesystem::path& folder)
{
    // AT_SYMLINK_NOFOLLOW stamps a link at the last component as the link, so a path that has
    // become a link no longer matches the descriptor.
    return stampAt(AT_FDCWD, folder.string(), AT_SYMLINK_NOFOLLOW);
}

} // namespace

Result<DestinationIdentity> destinationIdentity(const std::filesystem::path& folder, int descriptor)
{
    const auto before = stampOfDescriptor(descriptor);
    const auto named = stampOfPath(folder);
    if (!before || !named || !before->sameObject(*named))
        return recordingFailure(RecordingError::Code::destinationUnavailable);
    auto volume = volumeIdentityText(descriptor);
    if (!volume)
        return failureOf(volume.error());
    // An error from the volume query is passed on. A successful query that yields no identity
    // means the storage is unsupported.
    if (!*volume)
        return recordingFailure(RecordingError::Code::unsupportedRecordingStorage);
    const auto after = stampOfDescriptor(descriptor);
    const auto namedAfter = stampOfPath(folder);
    // The descriptor and the path must both still be the first object, and its creation time must
    // be unchanged. Two empty creation times compare equal, so on volumes without them only the
    // object check applies.
    if (!after || !namedAfter || !after->sameObject(*before) || !namedAfter->sameObject(*before)
        || after->birthSeconds != before->birthSeconds || after->birthNanoseconds != before->birthNanoseconds)
        return recordingFailure(RecordingError::Code::destinationUnavailable);
    DestinationIdentity identity;
    identity.volumeUUID = std::move(**volume);
    identity.inode = after->object.inode;
    identity.birthSeconds = after->birthSeconds;
    identity.birthNanoseconds = after->birthNanoseconds;
    return identity;
}

Result<CheckedDestination> makeCheckFolder(const std::filesystem::path& folder)
{
    auto canonical = resolvedFolder(folder);
    if (!canonical)
        return std::unexpected(canonical.error());
    auto folderFd = base::openAt(AT_FDCWD, canonical->string(), kFolderFlags);
    if (!folderFd)
        return recordingFailure(RecordingError::Code::destinationUnavailable);
    if (auto local = checkFileSystem(folderFd->get()); !local)
        return std::unexpected(local.error());
    if (auto status = base::fstatFd(folderFd->get()); !status)
        return failureOf(status.error());

    const std::string name = std::string(kCheckFolderPrefix) + base::makeUuidV4();
    if (auto made = base::mkdirAt(folderFd->get(), name, kPrivateFolderMode); !made)
        return failureOf(made.error());
    auto checkFd = base::openAt(folderFd->get(), name, kFolderFlags);
    if (!checkFd)
        return failureOf(checkFd.error());

    // Runs as a lambda so the check folder is removed below whatever the outcome, and any error is
    // returned only after that cleanup. The identity computed is that of the destination folder,
    // not of the check folder.
    Result<DestinationIdentity> identity = [&]() -> Result<DestinationIdentity> {
        if (auto secured = securePrivateFolder(checkFd->get()); !secured)
            return std::unexpected(secured.error());
        return destinationIdentity(*canonical, folderFd->get());
    }();

    // Removed only while the name still holds the folder made above.
    auto made = base::fstatFd(checkFd->get());
    checkFd->reset();
    auto named = base::statAt(folderFd->get(), name, AT_SYMLINK_NOFOLLOW);
    // If either stat fails or the name now holds another object, nothing is removed. A failed
    // removal is ignored.
    if (made && named && base::sameFile(*made, *named))
        (void)base::unlinkAt(folderFd->get(), name, AT_REMOVEDIR);

    if (!identity)
        return std::unexpected(identity.error());
    return CheckedDestination{std::move(*canonical), std::move(*identity)};
}

} // namespace kestrova::app::recording_folders
