#include "kestrova_base/files/staged_publish.h"

#include "kestrova_base/files/file_copy.h"
#include "kestrova_base/files/folder_owner.h"
#include "kestrova_base/files/free_name.h"
#include "kestrova_base/files/posix_acl.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/files/volume.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <utility>

namespace kestrova::base {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPolicyName = "policy";
constexpr int kNewFileFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;

std::unexpected<PublishError> failure(PublishFailure kind, std::string op, int code)
{
    return std::unexpected(PublishError{kind, SysError{std::move(op), code}});
}

std::unexpected<PublishError> failure(const SysError& error)
{
    const PublishFailure kind = error.code == ECANCELED ? PublishFailure::cancelled : PublishFailure::system;
    return std::unexpected(PublishError{kind, error});
}

// A descriptor and what it named when it was opened.
struct Recorded {
    UniqueFd fd;
    struct stat status {};
};

[[nodiscard]] PublishResult<Recorded> openRecorded(int folderFd, const std::string& path, int flags)
{
    auto fd = openAt(folderFd, path, flags);
    if (!fd)
        return failure(fd.error());
    auto status = fstatFd(fd->get());
    if (!status)
        return failure(status.error());
    return Recorded{std::move(*fd), *status};
}

// What one staged copy made, undone by its destructor except for a published file.
class Staging {
public:
    explicit Staging(HeldFolder held) : folder(std::move(held)) {}
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging()
    {
        staged.reset();
        policy.reset();
        // Through its descriptor: when it lies inside a destination that others may write in,
        // its name may be someone else's by now.
        folder.remove();
        owner = std::unexpected(SysError{});
    }

    HeldFolder folder;
    SysResult<UniqueFd> owner = std::unexpected(SysError{});
    UniqueFd policy;
    std::string stagedName;
    UniqueFd staged;
};

// 0700 and no ACL, read back: nobody else can reach the copy. A set-group-ID bit the folder
// was given stays: the copy then takes the destination's group as it is made, which a user
// outside that group could not give it later.
[[nodiscard]] PublishResult<void> lockDown(int folderFd)
{
    if (auto moded = restrictFolderToOwner(folderFd); !moded)
        return failure(moded.error());
    const bool cleared = clearExtendedACL(folderFd);
    auto status = fstatFd(folderFd);
    if (!cleared || !status || status->st_uid != ::geteuid() || (status->st_mode & 0777) != 0700)
        return failure(PublishFailure::system, "lockDownStagingFolder", EACCES);
    return {};
}

// A file made in the staging folder as it would be made in the destination (the destination's
// default ACL passed on), after which the folder is closed to everyone but us. Its mode and ACL
// are what the published file gets.
[[nodiscard]] PublishResult<struct stat> makePolicyFile(Staging& staging, int destinationFd, mode_t newFileMode)
{
    auto inherited = readAcl(destinationFd, AclKind::defaults);
    if (!inherited)
        return failure(inherited.error());
    if (*inherited)
        if (auto set = writeAcl(staging.folder.fd(), AclKind::defaults, **inherited); !set)
            return failure(set.error());
    auto policy = openAt(staging.folder.fd(), std::string(kPolicyName), kNewFileFlags, newFileMode);
    if (!policy)
        return failure(policy.error());
    staging.policy = std::move(*policy);
    if (auto locked = lockDown(staging.folder.fd()); !locked)
        return std::unexpected(locked.error());
    auto status = fstatFd(staging.policy.get());
    if (!status)
        return failure(status.error());
    return *status;
}

// Gives the staged file the policy file's ACL and mode and the owner a new file in the folder
// gets, and syncs it.
[[nodiscard]] PublishResult<void> applyPolicy(const Staging& staging, const struct stat& policy, const struct stat& recordedFolder)
{
    const int fd = staging.staged.get();
    auto acl = readAcl(staging.policy.get(), AclKind::access);
    if (!acl)
        return failure(acl.error());
    if (*acl)
        if (auto set = writeAcl(fd, AclKind::access, **acl); !set)
            return failure(set.error());
    auto status = fstatFd(fd);
    if (!status)
        return failure(status.error());
    const gid_t group = groupForNewFileIn(recordedFolder);
    if (status->st_uid != ::geteuid() || status->st_gid != group) {
        // A group we are not in can only be passed on by a set-group-ID folder, and the staging
        // folder may have lost the bit (tmpfs drops it as the folder's ACL is cleared): the file
        // keeps our own group then, as a plain copy's would, rather than not being published.
        auto owned = fchownFd(fd, ::geteuid(), group);
        if (!owned && !(owned.error().code == EPERM && status->st_uid == ::geteuid()))
            return failure(owned.error());
    }
    if (auto moded = fchmodFd(fd, policy.st_mode & 0777); !moded)
        return failure(moded.error());
    if (auto synced = fsyncFd(fd); !synced)
        return failure(synced.error());
    return {};
}

// The last step of every staged publication: the exclusive rename, and the check that the
// new name is the staged file and its folder the recorded one.
struct RenameStep {
    int fromFolderFd = -1;
    std::string fromName;
    int toFolderFd = -1;
    std::string toName;
    struct stat staged {};
    std::function<bool()> folderStillMatches;
    const ExclusiveRename* renameExclusive = nullptr;
    const CancelToken* cancel = nullptr;
    // A share may not sync a folder at all; its server holds the name once the rename returned.
    bool folderSyncOptional = false;
};

// Returns whether the rename happened (the staged name is gone) beside its result.
[[nodiscard]] PublishResult<void> renameStaged(const RenameStep& step, bool& renamedAway)
{
    renamedAway = false;
    if (step.cancel->isCancelled())
        return failure(PublishFailure::cancelled, "publish", ECANCELED);
    if (!step.folderStillMatches())
        return failure(PublishFailure::folderChanged, "publish", ESTALE);
    auto renamed = *step.renameExclusive
        ? (*step.renameExclusive)(step.fromFolderFd, step.fromName, step.toFolderFd, step.toName)
        : renameNoReplaceAt(step.fromFolderFd, step.fromName, step.toFolderFd, step.toName);
    if (!renamed) {
        if (renamed.error().code == EEXIST)
            return failure(PublishFailure::nameTaken, renamed.error().op, EEXIST);
        return failure(renamed.error());
    }
    renamedAway = true;
    // The file keeps its name even when the folder was swapped or the name taken over
    // meanwhile: it is not ours to remove, and nothing is moved back. NOTE: on a share the
    // staged name lies in the destination itself and may be swapped between the look and the
    // rename, which then moves another file within that folder, as whoever swapped it could.
    auto named = statAt(step.toFolderFd, step.toName, AT_SYMLINK_NOFOLLOW);
    if (!step.folderStillMatches() || !named || !sameFile(*named, step.staged))
        return failure(PublishFailure::folderChanged, "publish", ESTALE);
    // The new name must be on disk before the caller removes what it published from.
    if (auto synced = fsyncFd(step.toFolderFd); !synced) {
        const int code = synced.error().code;
        if (!step.folderSyncOptional || (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP))
            return failure(synced.error());
    }
    return {};
}

// The rename into place and the checks around it; the new name is on disk when it returns.
[[nodiscard]] PublishResult<void> renameIntoPlace(const OpenedPublication& publication, Staging& staging,
                                    const StagedCopyOptions& options)
{
    auto staged = fstatFd(staging.staged.get());
    if (!staged)
        return failure(staged.error());
    bool renamedAway = false;
    auto done = renameStaged({.fromFolderFd = staging.folder.fd(),
                              .fromName = staging.stagedName,
                              .toFolderFd = publication.folder.get(),
                              .toName = publication.name,
                              .staged = *staged,
                              .folderStillMatches = [&] { return folderStillMatches(publication); },
                              .renameExclusive = &options.renameExclusive,
                              .cancel = &options.cancel},
                             renamedAway);
    // A renamed copy is no longer in the staging folder: its removal cannot reach it.
    return done;
}

} // namespace

PublishResult<UniqueFd> copyIntoNewFile(int sourceFd, int folderFd, const std::string& name,
                                        const NewFileCopyOptions& options)
{
    if (!isPlainFileName(name))
        return failure(PublishFailure::invalid, "create", EINVAL);
    auto made = openAt(folderFd, name, kNewFileFlags, options.mode);
    if (!made)
        return failure(PublishFailure::system, "create", made.error().code);
    auto status = fstatFd(made->get());
    // Removed again only while the name is still the file made here. NOTE: should the name
    // change between the look and the unlink (a share's folder is the destination itself), the
    // unlink removes a non-directory in that folder, which whoever changed it may do themselves.
    const auto removeMade = [&] {
        auto named = statAt(folderFd, name, AT_SYMLINK_NOFOLLOW);
        if (status && named && sameFile(*named, *status))
            (void)unlinkAt(folderFd, name, 0);
    };
    if (!status) {
        (void)unlinkAt(folderFd, name, 0);
        return failure(status.error());
    }
    std::uint64_t copied = 0;
    auto done = copyUnchangedFile(sourceFd, made->get(), options.cancel, options.recordedSource, [&](std::uint64_t bytes) {
        copied += bytes;
        if (options.onCopied)
            options.onCopied(bytes);
    });
    if (!done) {
        removeMade();
        return done.error().code == EIO && done.error().op == "copyUnchangedFile"
            ? failure(PublishFailure::sourceChanged, "copy", EIO)
            : failure(done.error());
    }
    auto after = fstatFd(made->get());
    if (!after || static_cast<std::uint64_t>(after->st_size) != copied) {
        removeMade();
        return failure(PublishFailure::sourceChanged, "copy", EIO);
    }
    return std::move(*made);
}

PublishResult<OpenedPublication> openPublication(const fs::path& source, const fs::path& destination,
                                                 FolderLink folderLink)
{
    OpenedPublication publication;
    publication.name = destination.filename().string();
    if (!isPlainFileName(publication.name))
        return failure(PublishFailure::invalid, "publish", EINVAL);
    publication.sourcePath = source;
    publication.folderPath = destination.parent_path();
    publication.folderLink = folderLink;

    auto opened = openRecorded(AT_FDCWD, source.string(), O_RDONLY | O_NOFOLLOW);
    if (!opened)
        return std::unexpected(opened.error());
    if (!S_ISREG(opened->status.st_mode))
        return failure(PublishFailure::invalid, "publish", EINVAL);
    publication.source = std::move(opened->fd);
    publication.recordedSource = opened->status;

    const int folderFlags = O_RDONLY | O_DIRECTORY | (folderLink == FolderLink::refuse ? O_NOFOLLOW : 0);
    auto folder = openRecorded(AT_FDCWD, publication.folderPath.string(), folderFlags);
    if (!folder)
        return std::unexpected(folder.error());
    publication.folder = std::move(folder->fd);
    publication.recordedFolder = folder->status;
    auto volume = volumeFactsOfFd(publication.folder.get());
    if (!volume || volume->volumeClass != VolumeClass::posix)
        return failure(PublishFailure::unsuitable, "publish", EOPNOTSUPP);
    return publication;
}

PublishResult<OpenedPublication> openPublication(const fs::path& source, const DestinationFolder& folder,
                                                 const std::string& name)
{
    if (!isPlainFileName(name))
        return failure(PublishFailure::invalid, "publish", EINVAL);
    auto opened = openRecorded(AT_FDCWD, source.string(), O_RDONLY | O_NOFOLLOW);
    if (!opened)
        return std::unexpected(opened.error());
    if (!S_ISREG(opened->status.st_mode))
        return failure(PublishFailure::invalid, "publish", EINVAL);
    auto shared = folder.duplicate();
    if (!shared)
        return failure(shared.error());
    OpenedPublication publication;
    publication.name = name;
    publication.sourcePath = source;
    publication.source = std::move(opened->fd);
    publication.recordedSource = opened->status;
    publication.folder = std::move(*shared);
    publication.folderPath = folder.path();
    publication.recordedFolder = folder.opened();
    publication.folderLink = FolderLink::follow;
    auto volume = volumeFactsOfFd(publication.folder.get());
    if (!volume || volume->volumeClass != VolumeClass::posix)
        return failure(PublishFailure::unsuitable, "publish", EOPNOTSUPP);
    return publication;
}

bool folderStillMatches(const OpenedPublication& publication)
{
    const int flags = publication.folderLink == FolderLink::refuse ? AT_SYMLINK_NOFOLLOW : 0;
    auto byPath = statAt(AT_FDCWD, publication.folderPath.string(), flags);
    auto byFd = fstatFd(publication.folder.get());
    return byPath && byFd && sameFile(*byPath, publication.recordedFolder) && sameFile(*byFd, *byPath);
}

PublishResult<void> publishByStagedCopy(const OpenedPublication& publication, const StagedCopyOptions& options)
{
    auto made = options.makeStagingFolder();
    if (!made)
        return failure(made.error());
    Staging staging(std::move(*made));
    // Owned while the copy runs, so that a sweep after a crash takes the copy at once.
    staging.owner = claimFolderOwnership(staging.folder.fd());
    if (options.onStagingFolder)
        options.onStagingFolder(staging.folder);
    if (staging.folder.made().st_dev != publication.recordedFolder.st_dev)
        return failure(PublishFailure::otherDevice, "publish", EXDEV);
    auto policy = makePolicyFile(staging, publication.folder.get(), options.newFileMode);
    if (!policy)
        return std::unexpected(policy.error());

    staging.stagedName = options.stagedName;
    auto staged = copyIntoNewFile(publication.source.get(), staging.folder.fd(), staging.stagedName,
                                  {.mode = 0600, .cancel = options.cancel, .recordedSource = publication.recordedSource});
    if (!staged)
        return std::unexpected(staged.error());
    staging.staged = std::move(*staged);
    if (auto applied = applyPolicy(staging, *policy, publication.recordedFolder); !applied)
        return applied;
    if (options.afterStagedFlush)
        options.afterStagedFlush();
    return renameIntoPlace(publication, staging, options);
}

} // namespace kestrova::base

namespace kestrova::base {

PublishResult<std::string> publishStagedOnShare(const ShareStagedOptions& options)
{
    if (!isPlainFileName(options.stagedName))
        return failure(PublishFailure::invalid, "publish", EINVAL);
    auto folder = openRecorded(AT_FDCWD, options.folder.string(), O_RDONLY | O_DIRECTORY);
    if (!folder)
        return std::unexpected(folder.error());
    // Recorded by name, not held open: a share's server refuses to rename a file still open.
    auto staged = statAt(folder->fd.get(), options.stagedName, AT_SYMLINK_NOFOLLOW);
    if (!staged)
        return failure(staged.error());
    if (!S_ISREG(staged->st_mode))
        return failure(PublishFailure::invalid, "publish", EINVAL);
    const auto folderMatches = [&] {
        auto byPath = statAt(AT_FDCWD, options.folder.string(), 0);
        auto byFd = fstatFd(folder->fd.get());
        return byPath && byFd && sameFile(*byPath, folder->status) && sameFile(*byFd, *byPath)
            && (!options.folderStillChosen || options.folderStillChosen());
    };
    std::optional<PublishError> failed;
    auto claimed = claimFreeName({
        .candidate = options.candidate,
        .isTaken = [&](const std::string& name) { return nameTakenAt(folder->fd.get(), name); },
        .claim =
            [&](const std::string& name) {
                bool renamedAway = false;
                auto done = renameStaged({.fromFolderFd = folder->fd.get(),
                                          .fromName = options.stagedName,
                                          .toFolderFd = folder->fd.get(),
                                          .toName = name,
                                          .staged = *staged,
                                          .folderStillMatches = folderMatches,
                                          .renameExclusive = &options.renameExclusive,
                                          .cancel = &options.cancel,
                                          .folderSyncOptional = true},
                                         renamedAway);
                if (done)
                    return NameClaim::claimed;
                // Taken since the name was chosen: the next one.
                if (done.error().kind == PublishFailure::nameTaken)
                    return NameClaim::taken;
                failed = done.error();
                return NameClaim::failed;
            },
        .maximumClaims = options.maximumClaims,
    });
    if (claimed)
        return *claimed;
    if (claimed.error() == FreeNameFailure::exhausted)
        return failure(PublishFailure::noFreeName, "publish", EEXIST);
    if (failed)
        return std::unexpected(*failed);
    return failure(PublishFailure::system, "publish", EINVAL);
}

} // namespace kestrova::base
