#include "converter_engine/publication.h"

#include "converter_engine/output_naming.h"
#include "converter_engine/work_folders.h"
#include "kestrova_base/files/file_copy.h"
#include "kestrova_base/files/folder_owner.h"
#include "kestrova_base/files/posix_acl.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/files/volume.h"
#include "kestrova_base/scope_exit.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/threads/process_threads.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <system_error>

namespace kestrova::engine {
namespace fs = std::filesystem;
using platform::AclKind;
using platform::UniqueFd;

namespace {


bool sameTimes(const struct stat& a, const struct stat& b)
{
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
        && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The group a new file in the folder gets: the folder's when it is set-group-ID, else ours.
gid_t groupForNewFile(const struct stat& folder)
{
    return (folder.st_mode & S_ISGID) ? folder.st_gid : ::getegid();
}

// The source and destination folder one publication attempt opened and recorded.
struct OpenedPublication {
    int sourceFd = -1;
    fs::path sourcePath;
    struct stat recordedSource {};
    int folderFd = -1;
    fs::path folderPath;
    struct stat recordedFolder {};
    std::string name; // the name to publish under, in the folder
};

// A file made in the staging folder as it would be made in the destination: its mode and ACL are
// what the published file gets.
struct PolicyFile {
    UniqueFd fd;
    mode_t mode = 0;
};

// Creates "policy" in the staging folder with what the destination's default ACL passes on, then
// closes the folder to everyone but us.
[[nodiscard]] std::expected<PolicyFile, int> makePolicyFile(int stagingFd, int folderFd)
{
    // New files in the staging folder inherit what the destination would pass on.
    auto inherited = platform::readAcl(folderFd, AclKind::defaults);
    if (!inherited)
        return std::unexpected(inherited.error().code);
    if (*inherited) {
        if (auto set = platform::writeAcl(stagingFd, AclKind::defaults, **inherited); !set)
            return std::unexpected(set.error().code);
    }
    auto policy = platform::openAt(stagingFd, "policy", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (!policy)
        return std::unexpected(policy.error().code);

    auto policyStat = platform::fstatFd(policy->get());
    if (!policyStat || policyStat->st_size != 0 || !platform::fchmodFd(stagingFd, 0700)
        || !clearExtendedACL(stagingFd))
        return std::unexpected(EACCES);
    auto lockedDown = platform::fstatFd(stagingFd);
    if (!lockedDown || lockedDown->st_uid != ::geteuid() || (lockedDown->st_mode & 0777) != 0700)
        return std::unexpected(EACCES);
    return PolicyFile{std::move(*policy), policyStat->st_mode & 0777};
}

// Copies the source into `ready`; fails when the source changed during the copy or the copy is short.
[[nodiscard]] std::expected<void, int> copySource(const OpenedPublication& publication, int readyFd,
                                    const platform::CancelToken& cancel)
{
    const int sourceFd = publication.sourceFd;
    const off_t recordedSize = publication.recordedSource.st_size;
    auto sourceBefore = platform::fstatFd(sourceFd);
    if (!sourceBefore)
        return std::unexpected(sourceBefore.error().code);

    if (auto copied = platform::copyFileData(sourceFd, readyFd, cancel); !copied)
        return std::unexpected(copied.error().code);

    auto sourceAfter = platform::fstatFd(sourceFd);
    auto readyStat = platform::fstatFd(readyFd);
    if (!sourceAfter || !readyStat || sourceAfter->st_size != recordedSize || readyStat->st_size != recordedSize
        || !sameTimes(*sourceAfter, *sourceBefore))
        return std::unexpected(EIO);
    return {};
}

// Gives `ready` the policy file's ACL and mode and the owner a new file in the folder gets, and
// flushes it.
[[nodiscard]] std::expected<void, int> applyPolicy(int readyFd, const PolicyFile& policy, const struct stat& recordedFolder)
{
    auto policyAcl = platform::readAcl(policy.fd.get(), AclKind::access);
    if (!policyAcl)
        return std::unexpected(policyAcl.error().code);
    if (*policyAcl) {
        if (auto set = platform::writeAcl(readyFd, AclKind::access, **policyAcl); !set)
            return std::unexpected(set.error().code);
    }
    if (auto owned = platform::fchownFd(readyFd, ::geteuid(), groupForNewFile(recordedFolder)); !owned)
        return std::unexpected(owned.error().code);
    if (auto moded = platform::fchmodFd(readyFd, policy.mode); !moded)
        return std::unexpected(moded.error().code);
    if (auto synced = platform::fsyncFd(readyFd); !synced)
        return std::unexpected(synced.error().code);
    return {};
}

// Copies through a second private folder and renames "ready" into place, when the partial file
// cannot be linked. Everything it makes is gone when it returns, except a published file.
PublishAttempt publishByStagedCopy(const OpenedPublication& publication, const platform::CancelToken& cancel,
                                   const PublishOptions& options)
{
    const int folderFd = publication.folderFd;
    const fs::path& folderPath = publication.folderPath;
    const struct stat& recordedFolder = publication.recordedFolder;
    PublicationNamespaceOptions stagingOptions;
    stagingOptions.workRoot = options.workRoot;
    auto staging = makePublicationNamespace(folderPath, stagingOptions);
    if (!staging) {
        if (const auto* failure = std::get_if<JobFailure>(&staging.error()))
            return PublishAttempt::failed(failure->exitCode.value_or(EACCES));
        return PublishAttempt::failed(std::get<platform::SysError>(staging.error()).code);
    }
    // Owned while the copy runs, so that a sweep after a crash takes the copy at once.
    auto owner = platform::claimFolderOwnership(*staging);
    if (options.onStagingFolder)
        options.onStagingFolder(*staging);

    // The staging folder is removed through its parent's descriptor: when it lies inside the
    // destination and that folder is swapped, the path would name another place.
    const std::string stagingName = staging->filename().string();
    auto stagingParent = platform::openAt(AT_FDCWD, staging->parent_path().string(), O_PATH | O_DIRECTORY);
    UniqueFd stagingFd;
    PolicyFile policy;
    UniqueFd ready;
    platform::ScopeExit cleanUp([&] {
        if (stagingFd) {
            ready.reset();
            (void)platform::unlinkAt(stagingFd.get(), "ready", 0);
            policy.fd.reset();
            (void)platform::unlinkAt(stagingFd.get(), "policy", 0);
            if (owner)
                (void)platform::unlinkAt(stagingFd.get(), std::string(platform::kFolderOwnerFileName), 0);
            stagingFd.reset();
        }
        if (stagingParent)
            (void)platform::unlinkAt(stagingParent->get(), stagingName, AT_REMOVEDIR);
        else
            (void)platform::unlinkAt(AT_FDCWD, staging->string(), AT_REMOVEDIR);
    });
    if (!stagingParent)
        return PublishAttempt::failed(stagingParent.error().code);

    auto opened = platform::openAt(stagingParent->get(), stagingName, O_RDONLY | O_NOFOLLOW | O_DIRECTORY);
    if (!opened)
        return PublishAttempt::failed(opened.error().code);
    stagingFd = std::move(*opened);
    auto stagingStat = platform::fstatFd(stagingFd.get());
    if (!stagingStat)
        return PublishAttempt::failed(stagingStat.error().code);
    if (stagingStat->st_dev != recordedFolder.st_dev)
        return PublishAttempt::failed(EXDEV);

    auto createdPolicy = makePolicyFile(stagingFd.get(), folderFd);
    if (!createdPolicy)
        return PublishAttempt::failed(createdPolicy.error());
    policy = std::move(*createdPolicy);

    auto createdReady = platform::openAt(stagingFd.get(), "ready", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!createdReady)
        return PublishAttempt::failed(createdReady.error().code);
    ready = std::move(*createdReady);
    if (auto copied = copySource(publication, ready.get(), cancel); !copied)
        return PublishAttempt::failed(copied.error());
    if (auto applied = applyPolicy(ready.get(), policy, recordedFolder); !applied)
        return PublishAttempt::failed(applied.error());

    if (options.afterStagedFlush)
        options.afterStagedFlush();
    if (cancel.isCancelled())
        return PublishAttempt::failed(ECANCELED);
    if (!directoryStillMatches(folderPath, folderFd, recordedFolder))
        return PublishAttempt::failed(ESTALE);

    if (auto renamed = options.renameExclusive(stagingFd.get(), "ready", folderFd, publication.name); !renamed) {
        if (renamed.error().code == EEXIST)
            return PublishAttempt::nameTaken();
        return PublishAttempt::failed(renamed.error().code);
    }
    // The file keeps its name even when the folder was swapped meanwhile: it is not ours to remove.
    if (!directoryStillMatches(folderPath, folderFd, recordedFolder))
        return PublishAttempt::failed(ESTALE);
    unlinkIfSameFile(publication.sourcePath, publication.recordedSource);
    return PublishAttempt::published();
}

// The partial's last descriptor frees its blocks at close, which takes a noticeable part of a
// large copy's time (a third of a second for 1 GiB on a volume mounted with discard). Once its
// name is gone nothing of it can be left behind, so the close runs after publication, on a
// thread of its own that exit waits for; a descriptor of a file that still has a name is
// closed here.
void closeUnlinkedInBackground(UniqueFd fd)
{
    auto st = platform::fstatFd(fd.get());
    if (!st || st->st_nlink != 0)
        return;
    try {
        // Closed inside the body, so the thread counts as finished only once the close is done
        // and the next start never waits on it.
        base::processThreads().start([held = std::move(fd)]() mutable { held.reset(); });
    } catch (const std::system_error&) {
        // No thread: the descriptor closes here.
    }
}

} // namespace

int cloneIntoDirectory(int sourceFd, int folderFd, const std::string& name)
{
    // The name must never point at data that a crash could still lose.
    if (auto synced = platform::fsyncFd(sourceFd); !synced)
        return synced.error().code;
    auto linked = platform::linkFdAt(sourceFd, folderFd, name);
    return linked ? 0 : linked.error().code;
}

bool isPlainFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

fs::path candidateOutputURL(const fs::path& source, std::string_view suffix, std::string_view extension,
                            const std::optional<fs::path>& outputFolder)
{
    const fs::path folder = outputFolder ? *outputFolder : source.parent_path();
    // Over the name limit, the source's part of the name is shortened; ours stays whole.
    const std::string sourceStem = source.stem().string();
    const std::string tail = std::string(suffix) + "." + std::string(extension);
    fs::path candidate = folder / fitFileName("", sourceStem, tail);
    for (std::int64_t n = 2; platform::statAt(AT_FDCWD, candidate.string(), AT_SYMLINK_NOFOLLOW); ++n)
        candidate = folder / fitFileName("", sourceStem, std::string(suffix) + "-" + formatInt(n) + "." + std::string(extension));
    return candidate;
}

bool directoryStillMatches(const fs::path& folder, int fd, const struct stat& recorded)
{
    auto byPath = platform::statAt(AT_FDCWD, folder.string(), 0);
    auto byFd = platform::fstatFd(fd);
    return byPath && byFd && platform::sameFile(*byPath, recorded) && platform::sameFile(*byFd, *byPath);
}

void unlinkIfSameFile(const fs::path& file, const struct stat& recorded)
{
    auto st = platform::statAt(AT_FDCWD, file.string(), AT_SYMLINK_NOFOLLOW);
    if (st && platform::sameFile(*st, recorded))
        (void)platform::unlinkAt(AT_FDCWD, file.string(), 0);
}

PublishAttempt publishOutput(const fs::path& source, const fs::path& destination, const platform::CancelToken& cancel,
                             const PublishOptions& options)
{
    const std::string name = destination.filename().string();
    if (!isPlainFileName(name))
        return PublishAttempt::failed(EINVAL);
    const fs::path folderPath = destination.parent_path();

    auto sourceFd = platform::openAt(AT_FDCWD, source.string(), O_RDONLY | O_NOFOLLOW);
    if (!sourceFd)
        return PublishAttempt::failed(sourceFd.error().code);
    auto recordedSource = platform::fstatFd(sourceFd->get());
    if (!recordedSource || !S_ISREG(recordedSource->st_mode))
        return PublishAttempt::failed(EINVAL);

    auto folderFd = platform::openAt(AT_FDCWD, folderPath.string(), O_RDONLY | O_DIRECTORY);
    if (!folderFd)
        return PublishAttempt::failed(folderFd.error().code);
    auto recordedFolder = platform::fstatFd(folderFd->get());
    auto volume = platform::volumeFactsOfFd(folderFd->get());
    if (!recordedFolder || !volume || volume->volumeClass != platform::VolumeClass::posix)
        return PublishAttempt::failed(EOPNOTSUPP);

    if (options.beforeCancelCheck)
        options.beforeCancelCheck();
    if (cancel.isCancelled())
        return PublishAttempt::failed(ECANCELED);
    if (!directoryStillMatches(folderPath, folderFd->get(), *recordedFolder))
        return PublishAttempt::failed(ESTALE);

    int cloned = options.clone(sourceFd->get(), folderFd->get(), name);
    switch (cloned) {
    case 0:
        if (!directoryStillMatches(folderPath, folderFd->get(), *recordedFolder))
            return PublishAttempt::failed(ESTALE);
        unlinkIfSameFile(source, *recordedSource);
        return PublishAttempt::published();
    case EEXIST:
    case ELOOP:
        return PublishAttempt::nameTaken();
    case EXDEV:
    case EPERM:
    case EOPNOTSUPP:
    case EMLINK:
    case ENOSYS: {
        const OpenedPublication publication{sourceFd->get(), source,         *recordedSource, folderFd->get(),
                                            folderPath,      *recordedFolder, name};
        PublishAttempt attempt = publishByStagedCopy(publication, cancel, options);
        if (attempt.kind == PublishAttempt::Kind::published)
            closeUnlinkedInBackground(std::move(*sourceFd));
        return attempt;
    }
    default:
        return PublishAttempt::failed(cloned);
    }
}

platform::SysResult<void> renameIntoCheckedFolder(const std::string& fromPath, const std::string& toPath)
{
    const fs::path from(fromPath);
    const fs::path to(toPath);
    const std::string fromName = from.filename().string();
    const std::string toName = to.filename().string();
    if (!isPlainFileName(fromName) || !isPlainFileName(toName))
        return platform::sysFailure("rename " + fromPath, EINVAL);
    auto fromFolder = platform::openAt(AT_FDCWD, from.parent_path().string(), O_PATH | O_DIRECTORY);
    if (!fromFolder)
        return std::unexpected(fromFolder.error());
    const std::string toFolderPath = to.parent_path().string();
    auto toFolder = platform::openAt(AT_FDCWD, toFolderPath, O_RDONLY | O_DIRECTORY);
    if (!toFolder)
        return std::unexpected(toFolder.error());
    auto byFd = platform::fstatFd(toFolder->get());
    auto byPath = platform::statAt(AT_FDCWD, toFolderPath, 0);
    if (!byFd || !byPath || !platform::sameFile(*byFd, *byPath))
        return platform::sysFailure("rename " + fromPath, ESTALE);
    return platform::renameNoReplaceAt(fromFolder->get(), fromName, toFolder->get(), toName);
}

std::expected<fs::path, JobFailure> publishUnderFreeName(const PublicationRequest& request)
{
    const JobFailure cancelled{"publish", std::nullopt, "cancelled", true};
    if (request.prePublishHook)
        request.prePublishHook();
    if (request.cancel.isCancelled())
        return std::unexpected(cancelled);
    if (request.mode) {
        auto file = platform::openAt(AT_FDCWD, request.file.string(), O_RDONLY | O_NOFOLLOW);
        int failed = file ? 0 : file.error().code;
        if (file)
            if (auto moded = platform::fchmodFd(file->get(), *request.mode); !moded)
                failed = moded.error().code;
        if (failed != 0)
            return std::unexpected(JobFailure{"publish", failed,
                                              "could not save to the destination (errno " + formatInt(failed) + ")",
                                              false});
    }

    const fs::path folder = request.outputFolder ? *request.outputFolder : request.source.parent_path();
    const std::string firstName = fitFileName("", request.source.stem().string(), request.suffix + "." + request.extension);
    if (!isPlainFileName(firstName))
        return std::unexpected(JobFailure{"publish", std::nullopt,
                                          "could not save to the destination: the output name is not a valid file name",
                                          false});
    for (int attempt = 0; attempt < kMaximumPublishAttempts; ++attempt) {
        fs::path candidate = candidateOutputURL(request.source, request.suffix, request.extension, request.outputFolder);
        PublishAttempt result = publishOutput(request.file, candidate, request.cancel, request.options);
        switch (result.kind) {
        case PublishAttempt::Kind::published:
            return candidate;
        case PublishAttempt::Kind::nameTaken:
            continue;
        case PublishAttempt::Kind::failed:
            break;
        }
        if (result.code == ECANCELED)
            return std::unexpected(cancelled);
        if (nothingExistsAt(folder))
            return std::unexpected(JobFailure{"destination", std::nullopt, std::string(kNoLongerAvailableText), false});
        if (result.code == EOPNOTSUPP || result.code == EINVAL || result.code == ENOSYS)
            return std::unexpected(JobFailure{
                "publish", result.code,
                "This destination cannot atomically publish output with its sharing policy. Choose a Linux-formatted "
                "(ext4, XFS or Btrfs) local drive with ownership enabled.",
                false});
        return std::unexpected(JobFailure{"publish", result.code,
                                          "could not save to the destination (errno " + formatInt(result.code) + ")",
                                          false});
    }
    return std::unexpected(JobFailure{"publish", std::nullopt,
                                      "could not find a free output name (" + formatInt(kMaximumPublishAttempts)
                                          + " tries)",
                                      false});
}

} // namespace kestrova::engine
