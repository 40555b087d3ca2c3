#include "Kestrova/recording/storage/recording_publish.h"

#include "Kestrova/recording/storage/destination_check.h"
#include "Kestrova/recording/storage/folder_safety.h"

#include "kestrova_base/files/file_copy.h"
#include "kestrova_base/files/posix_acl.h"
#include "kestrova_base/files/random_id.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/threads/cancel_token.h"

#include <fcntl.h>
#include <unistd.h>

namespace kestrova::app::RecordingFolders {

namespace {

constexpr int kPublishFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Copies one ACL of `from` onto `to`; nothing to copy is not a failure.
[[nodiscard]] Result<void> copyAcl(int from, platform::AclKind fromKind, int to, platform::AclKind toKind)
{
    auto acl = platform::readAcl(from, fromKind);
    if (!acl)
        return failureOf(acl.error());
    if (!*acl)
        return {};
    if (auto written = platform::writeAcl(to, toKind, **acl); !written)
        return failureOf(written.error());
    return {};
}

// The staging folder inside the destination and what was made in it. Its destructor undoes
// everything that did not become the published file.
class Staging {
public:
    Staging(int destinationFd, std::string name, platform::UniqueFd folder, struct stat made)
        : m_destinationFd(destinationFd), m_name(std::move(name)), m_folder(std::move(folder)), m_made(made)
    {
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    ~Staging()
    {
        staged.reset();
        source.reset();
        if (probe.valid())
            (void)platform::unlinkAt(m_folder.get(), std::string(kPermissionProbeName), 0);
        probe.reset();
        if (stagedCreated)
            (void)platform::unlinkAt(m_folder.get(), std::string(kStagedFileName), 0);
        m_folder.reset();
        auto named = platform::statAt(m_destinationFd, m_name, AT_SYMLINK_NOFOLLOW);
        if (named && platform::sameFile(*named, m_made))
            (void)platform::unlinkAt(m_destinationFd, m_name, AT_REMOVEDIR);
    }

    int folder() const { return m_folder.get(); }

    platform::UniqueFd probe;
    platform::UniqueFd source;
    platform::UniqueFd staged;
    bool stagedCreated = false;

private:
    int m_destinationFd;
    std::string m_name;
    platform::UniqueFd m_folder;
    struct stat m_made;
};

// A name that stays inside the destination folder.
bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Gives the staging folder the destination's inheritance, lets the kernel show what a new
// file there gets, then locks the staging folder down. Returns the probe's status.
[[nodiscard]] Result<struct stat> probeNewFilePermissions(int destinationFd, Staging& staging)
{
    if (auto inherited = copyAcl(destinationFd, platform::AclKind::defaults, staging.folder(), platform::AclKind::defaults);
        !inherited)
        return std::unexpected(inherited.error());
    auto probe = platform::openAt(staging.folder(), std::string(kPermissionProbeName), kNewFileFlags,
                                  kPermissionProbeMode);
    if (!probe)
        return failureOf(probe.error());
    staging.probe = std::move(*probe);
    if (auto secured = securePrivateFolder(staging.folder()); !secured)
        return std::unexpected(secured.error());
    auto status = platform::fstatFd(staging.probe.get());
    if (!status)
        return failureOf(status.error());
    return *status;
}

// The staged copy with the probe's ACL and permission bits, synced.
[[nodiscard]] Result<void> stageCopy(const std::filesystem::path& source, Staging& staging, const struct stat& probeStatus)
{
    auto sourceFd = platform::openAt(AT_FDCWD, source.string(), O_RDONLY | O_NOFOLLOW);
    if (!sourceFd)
        return failureOf(sourceFd.error());
    staging.source = std::move(*sourceFd);
    auto staged = platform::openAt(staging.folder(), std::string(kStagedFileName), kNewFileFlags, kPrivateFileMode);
    if (!staged)
        return failureOf(staged.error());
    staging.staged = std::move(*staged);
    staging.stagedCreated = true;
    if (auto copied = copyContents(staging.source.get(), staging.staged.get()); !copied)
        return copied;
    if (auto acl = copyAcl(staging.probe.get(), platform::AclKind::access, staging.staged.get(), platform::AclKind::access);
        !acl)
        return acl;
    if (auto changed = platform::fchmodFd(staging.staged.get(), probeStatus.st_mode & 0777); !changed)
        return failureOf(changed.error());
    if (auto synced = platform::fsyncFd(staging.staged.get()); !synced)
        return failureOf(synced.error());
    return {};
}

// The path still names the object open at `descriptor`.
bool pathNames(const std::filesystem::path& path, int descriptor)
{
    auto open = platform::fstatFd(descriptor);
    auto named = platform::statAt(AT_FDCWD, path.string(), AT_SYMLINK_NOFOLLOW);
    return open && named && platform::sameFile(*open, *named);
}

} // namespace

Result<void> copyContents(int source, int target)
{
    auto before = platform::fstatFd(source);
    if (!before || !S_ISREG(before->st_mode) || before->st_size < 0)
        return posixFailure("copyContents", EINVAL);
    std::uint64_t copied = 0;
    if (auto done = platform::copyFileData(source, target, platform::CancelToken(),
                                           [&](std::uint64_t bytes) { copied += bytes; });
        !done)
        return failureOf(done.error());
    auto after = platform::fstatFd(source);
    if (!after)
        return failureOf(after.error());
    if (after->st_size != before->st_size || !sameTime(after->st_mtim, before->st_mtim)
        || !sameTime(after->st_ctim, before->st_ctim) || copied != static_cast<std::uint64_t>(before->st_size))
        return posixFailure("copyContents", EIO);
    if (auto synced = platform::fsyncFd(target); !synced)
        return failureOf(synced.error());
    return {};
}

Result<void> publish(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const std::optional<DestinationIdentity>& expected)
{
    const std::filesystem::path folder = destination.parent_path();
    const std::string name = destination.filename().string();
    if (!isPlainName(name))
        return posixFailure("publish", EINVAL);

    auto destinationFd = platform::openAt(AT_FDCWD, folder.string(), kPublishFolderFlags);
    if (!destinationFd)
        return failureOf(destinationFd.error());
    if (auto local = checkFileSystem(destinationFd->get()); !local)
        return local;
    auto folderStatus = platform::fstatFd(destinationFd->get());
    if (!folderStatus)
        return failureOf(folderStatus.error());
    if (expected) {
        auto current = destinationIdentity(folder, destinationFd->get());
        if (!current)
            return std::unexpected(current.error());
        if (!expected->matches(*current, *folderStatus))
            return recordingFailure(RecordingError::Code::destinationUnavailable);
    }

    const std::string stagingName = std::string(kStagingFolderPrefix) + platform::makeUuidV4();
    if (auto made = platform::mkdirAt(destinationFd->get(), stagingName, kPrivateFolderMode); !made)
        return failureOf(made.error());
    auto stagingFd = platform::openAt(destinationFd->get(), stagingName, kPublishFolderFlags);
    if (!stagingFd)
        return failureOf(stagingFd.error());
    auto made = platform::fstatFd(stagingFd->get());
    if (!made)
        return failureOf(made.error());
    Staging staging(destinationFd->get(), stagingName, std::move(*stagingFd), *made);
    if (made->st_uid != ::geteuid())
        return posixFailure("publish", EACCES);

    auto probeStatus = probeNewFilePermissions(destinationFd->get(), staging);
    if (!probeStatus)
        return std::unexpected(probeStatus.error());
    if (auto staged = stageCopy(source, staging, *probeStatus); !staged)
        return staged;

    if (!pathNames(folder, destinationFd->get()))
        return recordingFailure(RecordingError::Code::destinationUnavailable);
    if (auto renamed = platform::renameNoReplaceAt(staging.folder(), std::string(kStagedFileName),
                                                   destinationFd->get(), name);
        !renamed) {
        if (renamed.error().code == EEXIST)
            return std::unexpected(RecordingFailure(RecordingError::outputExists(name)));
        return failureOf(renamed.error());
    }
    staging.stagedCreated = false;
    if (!pathNames(destination, staging.staged.get()))
        return recordingFailure(RecordingError::Code::destinationUnavailable);
    // The new name must be on disk before the caller marks the take published and deletes
    // its segments, or a power loss could keep the deletions and lose the only copy.
    if (auto synced = platform::fsyncFd(destinationFd->get()); !synced)
        return failureOf(synced.error());
    return {};
}

} // namespace kestrova::app::RecordingFolders
