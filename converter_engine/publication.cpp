#include "converter_engine/publication.h"

#include "converter_engine/engine_texts.h"
#include "converter_engine/made_folder_records.h"
#include "converter_engine/output_naming.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/threads/process_threads.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace kestrova::engine {
namespace fs = std::filesystem;
using base::UniqueFd;

namespace {

// Unlinks the path only while it is still the recorded file.
void unlinkIfSameFile(const fs::path& file, const struct stat& recorded)
{
    auto st = base::statAt(AT_FDCWD, file.string(), AT_SYMLINK_NOFOLLOW);
    if (st && base::sameFile(*st, recorded))
        (void)base::unlinkAt(AT_FDCWD, file.string(), 0);
}

PublishAttempt attemptOf(const base::PublishError& error)
{
    if (error.kind == base::PublishFailure::nameTaken)
        return PublishAttempt::nameTaken();
    return PublishAttempt::failed(error.error.code);
}

// The staged copy's folder: a new work folder or a private folder inside the destination.
// `record` receives its proof when it lies in the destination.
[[nodiscard]] base::SysResult<base::HeldFolder> makeStagingFolder(const base::DestinationFolder& folder,
                                                                  const PublishOptions& options,
                                                                  MadeFolderRecord& record)
{
    PublicationNamespaceOptions stagingOptions;
    stagingOptions.workRoot = options.workRoot;
    stagingOptions.record = &record;
    auto staging = makePublicationNamespace(folder, stagingOptions);
    if (staging)
        return std::move(*staging);
    if (const auto* failure = std::get_if<JobFailure>(&staging.error()))
        return base::sysFailure("makePublicationNamespace", failure->exitCode.value_or(EACCES));
    return std::unexpected(std::get<base::SysError>(staging.error()));
}

// The partial's last descriptor frees its blocks at close, which takes a noticeable part of a
// large copy's time (a third of a second for 1 GiB on a volume mounted with discard). Once its
// name is gone nothing of it can be left behind, so the close runs after publication, on a
// thread of its own that exit waits for; a descriptor of a file that still has a name is
// closed here.
void closeUnlinkedInBackground(UniqueFd fd)
{
    auto st = base::fstatFd(fd.get());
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
    if (auto synced = base::fsyncFd(sourceFd); !synced)
        return synced.error().code;
    auto linked = base::linkFdAt(sourceFd, folderFd, name);
    return linked ? 0 : linked.error().code;
}

namespace {

// The publication once its source and folder are open: a link, else a staged copy in a folder
// made in `destinationFolder`.
PublishAttempt publishOpened(base::OpenedPublication& publication, const base::DestinationFolder& destinationFolder,
                             const base::CancelToken& cancel, const PublishOptions& options)
{
    const fs::path& source = publication.sourcePath;
    if (options.beforeCancelCheck)
        options.beforeCancelCheck();
    if (cancel.isCancelled())
        return PublishAttempt::failed(ECANCELED);
    if (!base::folderStillMatches(publication))
        return PublishAttempt::failed(ESTALE);

    // A link keeps the file's group: it must already be the one a file made in the folder gets.
    // Where we may not give it that group, the staged copy makes the file there instead.
    int cloned = EPERM;
    const gid_t group = base::groupForNewFileIn(publication.recordedFolder);
    if (publication.recordedSource.st_gid != group
        && base::fchownFd(publication.source.get(), static_cast<uid_t>(-1), group)) {
        // Our own change, not one the staged copy must refuse.
        if (auto changed = base::fstatFd(publication.source.get()))
            publication.recordedSource = *changed;
    }
    if (publication.recordedSource.st_gid == group)
        cloned = options.clone(publication.source.get(), publication.folder.get(), publication.name);
    switch (cloned) {
    case 0:
        if (!base::folderStillMatches(publication)) {
            // The folder was renamed away meanwhile: our new name goes again, so nothing is left
            // in a folder the path no longer names.
            (void)destinationFolder.removeOwnFile(publication.name, publication.recordedSource);
            return PublishAttempt::failed(ESTALE);
        }
        // The new name on disk before the job reports it, as a staged copy's is.
        if (auto synced = base::fsyncFd(publication.folder.get()); !synced)
            return PublishAttempt::failed(synced.error().code);
        unlinkIfSameFile(source, publication.recordedSource);
        return PublishAttempt::published();
    case EEXIST:
    case ELOOP:
        return PublishAttempt::nameTaken();
    case EXDEV:
    case EPERM:
    case EOPNOTSUPP:
    case EMLINK:
    case ENOSYS:
        break;
    default:
        return PublishAttempt::failed(cloned);
    }

    MadeFolderRecord stagingRecord; // outlives the staged copy's folder
    base::StagedCopyOptions staged;
    staged.makeStagingFolder = [&] { return makeStagingFolder(destinationFolder, options, stagingRecord); };
    staged.newFileMode = 0644;
    staged.cancel = cancel;
    staged.renameExclusive = options.renameExclusive;
    staged.onStagingFolder = options.onStagingFolder;
    staged.afterStagedFlush = options.afterStagedFlush;
    if (auto published = base::publishByStagedCopy(publication, staged); !published)
        return attemptOf(published.error());
    unlinkIfSameFile(source, publication.recordedSource);
    closeUnlinkedInBackground(std::move(publication.source));
    return PublishAttempt::published();
}

} // namespace

PublishAttempt publishOutput(const fs::path& source, const base::DestinationFolder& destinationFolder,
                             const std::string& name, const base::CancelToken& cancel, const PublishOptions& options)
{
    auto opened = base::openPublication(source, destinationFolder, name);
    if (!opened)
        return attemptOf(opened.error());
    return publishOpened(*opened, destinationFolder, cancel, options);
}

PublishAttempt publishOutput(const fs::path& source, const fs::path& destination, const base::CancelToken& cancel,
                             const PublishOptions& options)
{
    // The start of a publication of its own: its folder is opened here, once.
    const std::string name = destination.filename().string();
    if (!base::isPlainFileName(name))
        return PublishAttempt::failed(EINVAL);
    auto folder = base::DestinationFolder::open(destination.parent_path());
    if (!folder)
        return PublishAttempt::failed(folder.error().code);
    return publishOutput(source, *folder, name, cancel, options);
}

std::expected<fs::path, JobFailure> publishUnderFreeName(const PublicationRequest& request)
{
    const JobFailure cancelled{"publish", std::nullopt, std::string(kCancelledText), true};
    if (request.prePublishHook)
        request.prePublishHook();
    if (request.cancel.isCancelled())
        return std::unexpected(cancelled);
    if (request.mode) {
        auto file = base::openAt(AT_FDCWD, request.file.string(), O_RDONLY | O_NOFOLLOW);
        int failed = file ? 0 : file.error().code;
        if (file)
            if (auto moded = base::fchmodFd(file->get(), *request.mode); !moded)
                failed = moded.error().code;
        if (failed != 0)
            return std::unexpected(JobFailure{"publish", failed, saveFailedText(failed), false});
    }

    // Reached only through the folder opened at the job's start, or here when the caller has none.
    std::optional<base::DestinationFolder> openedHere;
    const base::DestinationFolder* destinationFolder = request.destinationFolder;
    if (!destinationFolder) {
        const fs::path folder = request.outputFolder ? *request.outputFolder : request.source.parent_path();
        auto opened = base::DestinationFolder::open(folder);
        if (!opened) {
            if (nothingExistsAt(folder))
                return std::unexpected(JobFailure{"destination", std::nullopt, std::string(kNoLongerAvailableText), false});
            return std::unexpected(
                JobFailure{"publish", opened.error().code, saveFailedText(opened.error().code, folder), false});
        }
        destinationFolder = &openedHere.emplace(std::move(*opened));
    }
    PublishAttempt last;
    auto claimed = base::claimFreeName({
        .candidate = outputFileName(request.source, request.suffix, request.extension),
        .isTaken = [&](const std::string& name) { return destinationFolder->nameTaken(name); },
        .claim =
            [&](const std::string& name) {
                last = publishOutput(request.file, *destinationFolder, name, request.cancel, request.options);
                switch (last.kind) {
                case PublishAttempt::Kind::published:
                    return base::NameClaim::claimed;
                case PublishAttempt::Kind::nameTaken:
                    return base::NameClaim::taken;
                case PublishAttempt::Kind::failed:
                    break;
                }
                return base::NameClaim::failed;
            },
        .maximumClaims = kMaximumPublishAttempts,
    });
    if (claimed)
        return destinationFolder->shownPath(*claimed);
    switch (claimed.error()) {
    case base::FreeNameFailure::invalidName:
        return std::unexpected(JobFailure{"publish", std::nullopt, std::string(kInvalidOutputNameText), false});
    case base::FreeNameFailure::exhausted:
        return std::unexpected(JobFailure{"publish", std::nullopt, noFreeNameText(kMaximumPublishAttempts), false});
    case base::FreeNameFailure::claimFailed:
        break;
    }
    if (last.code == ECANCELED)
        return std::unexpected(cancelled);
    if (!destinationFolder->stillAtItsPath())
        return std::unexpected(JobFailure{"destination", std::nullopt, std::string(kNoLongerAvailableText), false});
    if (last.code == EOPNOTSUPP || last.code == EINVAL || last.code == ENOSYS)
        return std::unexpected(JobFailure{"publish", last.code, std::string(kCannotPublishAtomicallyText), false});
    return std::unexpected(
        JobFailure{"publish", last.code, saveFailedText(last.code, destinationFolder->path()), false});
}

} // namespace kestrova::engine
