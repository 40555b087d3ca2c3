#include "converter_engine/publication_staging.h"

#include "converter_engine/engine_texts.h"
#include "converter_engine/made_folder_records.h"
#include "converter_engine/output_naming.h"
#include "converter_engine/work_folders.h"
#include "kestrova_base/files/staged_publish.h"
#include "kestrova_base/files/random_id.h"
#include "kestrova_base/files/safe_folder.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/files/volume.h"
#include "kestrova_base/text/path_text.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>


namespace kestrova::engine {
namespace fs = std::filesystem;

namespace {

JobFailure copyFailure(std::string_view text, bool cancelled = false)
{
    return JobFailure{"copy", std::nullopt, std::string(text), cancelled};
}

std::unexpected<StagingError> sysError(int code)
{
    return std::unexpected(StagingError(base::SysError{"makePublicationNamespace", code}));
}

} // namespace

bool nothingExistsAt(const fs::path& path)
{
    auto st = base::statAt(AT_FDCWD, path.string(), AT_SYMLINK_NOFOLLOW);
    return !st && (st.error().code == ENOENT || st.error().code == ENOTDIR);
}

bool permissionsNotEnforced(const fs::path& folder)
{
    auto facts = base::volumeFactsOfPath(folder.string());
    return facts && facts->volumeClass != base::VolumeClass::posix;
}

std::optional<std::string> fileSystemTypeName(const fs::path& folder)
{
    auto facts = base::volumeFactsOfPath(folder.string());
    if (!facts)
        return std::nullopt;
    return facts->typeName;
}

std::optional<std::string> fat32Warning(const std::optional<std::string>& typeName)
{
    if (typeName != "msdos" && typeName != "vfat")
        return std::nullopt;
    return std::string(kFat32WarningText);
}

std::expected<base::HeldFolder, StagingError> makePublicationNamespace(const fs::path& destinationFolder,
                                                                      const PublicationNamespaceOptions& options)
{
    auto opened = base::DestinationFolder::open(destinationFolder);
    if (!opened)
        return sysError(opened.error().code);
    return makePublicationNamespace(*opened, options);
}

std::expected<base::HeldFolder, StagingError> makePublicationNamespace(const base::DestinationFolder& destinationFolder,
                                                                      const PublicationNamespaceOptions& options)
{
    // Volume facts through the descriptor: the path may name another folder by now.
    const fs::path reached = destinationFolder.reach();
    bool refused = options.volumeCheck ? options.volumeCheck(destinationFolder.path()) : permissionsNotEnforced(reached);
    if (refused)
        return std::unexpected(
            StagingError(JobFailure{"destination", EOPNOTSUPP, std::string(kCannotProtectUnfinishedText), false}));

    const struct stat* destination = &destinationFolder.opened();
    fs::path workRoot = options.workRoot ? *options.workRoot : resolveWorkRoot();
    auto root = base::statAt(AT_FDCWD, workRoot.string(), 0);

    // The work root serves only when a link or rename from it into the destination can work,
    // and when what is made there gets the group it would get in the destination: a
    // set-group-ID destination of another group passes its group on only to what is made inside it.
    const bool passesOnItsGroup = base::groupForNewFileIn(*destination) != ::getegid();
    bool sameMount = false;
    if (root && root->st_dev == destination->st_dev && !passesOnItsGroup) {
        auto rootMount = base::mountIdAt(AT_FDCWD, workRoot.string());
        auto destinationMount = base::mountIdAt(destinationFolder.fd(), ".");
        sameMount = rootMount && destinationMount && *rootMount == *destinationMount;
    }
    const base::HeldFolderOptions heldOptions{.afterMade = options.afterMade};
    std::optional<base::HeldFolder> held;
    if (sameMount) {
        // The work root failed, not the destination: its own words, naming it.
        const auto rootFailure = [&](const base::SysError& error) {
            return std::unexpected(StagingError(JobFailure{
                "scratch", std::nullopt, std::string(kNoPrivateWorkFolderText) + folderProblemText(error, workRoot),
                false}));
        };
        if (!base::isSafeDirectory(workRoot))
            return rootFailure(base::SysError{"makePublicationNamespace", EACCES});
        auto rootFd = base::openAt(AT_FDCWD, workRoot.string(), O_PATH | O_DIRECTORY);
        if (!rootFd)
            return rootFailure(rootFd.error());
        auto made = base::HeldFolder::make(rootFd->get(), std::string(kWorkFolderPrefix) + base::randomHex(8),
                                           heldOptions);
        if (!made)
            return rootFailure(made.error());
        held = std::move(*made);
    } else {
        // Folders of crashed runs lie in the destination itself: only those proved ours go.
        const fs::path recordRoot = options.recordRoot.value_or(workRoot);
        (void)sweepProvenLeftovers(recordRoot, destinationFolder.fd(), std::chrono::system_clock::now());
        const std::string name = options.kind == StagingKind::conversion
            ? std::string(kStagingFolderPrefix) + base::randomHex(8)
            : std::string(kPartialPrefix) + base::randomHex(8) + "-frames";
        // A destination others may write in (a team's folder) is no reason to refuse: the new
        // folder is made through the destination's descriptor and reached only through its own.
        auto made = destinationFolder.makeFolder(name, heldOptions);
        if (!made)
            return std::unexpected(StagingError(made.error()));
        // Best effort: without its proof a crashed run's folder is merely never swept.
        if (options.record && made->made().st_dev == destination->st_dev)
            if (auto recorded = recordMadeFolder(recordRoot, destinationFolder.fd(), *made))
                *options.record = std::move(*recorded);
        held = std::move(*made);
    }
    if (held->made().st_dev != destination->st_dev)
        return sysError(EACCES);
    return std::move(*held);
}

JobFailure stagingStepFailure(const StagingError& error, const fs::path& destinationFolder)
{
    const auto* failure = std::get_if<JobFailure>(&error);
    if (failure && failure->step != "scratch")
        return *failure;
    // A held folder is reached and locked down through /proc's descriptor paths: without /proc
    // no folder can be made, wherever it was to lie, whatever the step saw.
    if (procFdsMissing())
        return JobFailure{"scratch", std::nullopt, noProcWorkFolderText(destinationFolder), false};
    if (failure)
        return *failure;
    if (nothingExistsAt(destinationFolder))
        return JobFailure{"destination", std::nullopt, std::string(kNoLongerAvailableText), false};
    const auto& sys = std::get<base::SysError>(error);
    // Our new folder was found replaced: the user may write there, another member took the name.
    if (sys.code == EEXIST)
        return JobFailure{"scratch", std::nullopt, hiddenFolderNameTakenText(destinationFolder), false};
    return privateFolderFailure(sys, destinationFolder);
}

bool procFdsMissing()
{
    return !base::statAt(AT_FDCWD, "/proc/self/fd", 0);
}

JobFailure privateFolderFailure(const base::SysError& error, const fs::path& destinationFolder)
{
    // Never the safe-folder rules, which the destination need not meet.
    return JobFailure{"scratch", std::nullopt,
                      std::string(kNoPrivateWorkFolderText) + " (" + folderErrorText(error, destinationFolder) + ").",
                      false};
}

JobFailure workFolderFailure(WorkFolderPurpose purpose, const base::SysError& error, const fs::path& workRoot)
{
    const std::string_view prefix =
        purpose == WorkFolderPurpose::networkCopy ? kNoNetworkCopyWorkFolderText : kNoGifWorkFolderMadeText;
    std::optional<std::string> unsafe = error.code == EACCES ? unsafeFolderText(workRoot) : std::nullopt;
    return JobFailure{"scratch", std::nullopt, std::string(prefix) + unsafe.value_or(folderErrorText(error, workRoot)),
                      false};
}

std::string folderErrorText(const base::SysError& error, const fs::path& folder)
{
    return base::errnoText(error.code) + " (in " + base::pathText(folder) + ")";
}

std::string folderProblemText(const base::SysError& error, const fs::path& folder)
{
    if (error.code == EACCES)
        if (auto unsafe = unsafeFolderText(folder))
            return ": " + *unsafe;
    return " (" + folderErrorText(error, folder) + ").";
}

std::string partialFileName(const std::string& finalName)
{
    // Kept within the name limit: a final name that fits must never fail for our prefix.
    return prefixedFileName(std::string(kPartialPrefix) + base::randomHex(8) + "-", finalName);
}

std::expected<fs::path, JobFailure> copyIntoStaging(const fs::path& encodedFile, const fs::path& stagingFolder,
                                                    const std::string& finalName, const fs::path& destinationFolder,
                                                    const CopyStepOptions& options)
{
    std::optional<std::int64_t> size;
    if (auto st = base::statAt(AT_FDCWD, encodedFile.string(), 0); st && st->st_size > 0)
        size = st->st_size;
    const std::int64_t required = size.value_or(kMinimumFreeSpace);
    if (auto available = availableCapacity(destinationFolder, options.overrides);
        available && *available > 0 && *available < required) {
        return std::unexpected(JobFailure{"destination", std::nullopt, noRoomForCopyText(size, *available), false});
    }
    if (options.onCopyingPhase)
        options.onCopyingPhase();

    const std::string name = partialFileName(finalName);
    const fs::path target = stagingFolder / name;
    auto fail = [&](JobFailure failure) -> std::expected<fs::path, JobFailure> {
        if (!failure.wasCancelled && nothingExistsAt(destinationFolder))
            failure = JobFailure{"destination", std::nullopt, std::string(kNoLongerAvailableText), false};
        return std::unexpected(std::move(failure));
    };

    auto input = base::openAt(AT_FDCWD, encodedFile.string(), O_RDONLY);
    if (!input)
        return fail(copyFailure(kCopyOpenFailedText));
    // Links followed: a held folder's path is one, and a share's folder is the user's choice.
    auto folder = base::openAt(AT_FDCWD, stagingFolder.string(), O_PATH | O_DIRECTORY);
    if (!folder)
        return fail(copyFailure(kCopyTempFailedText));

    if (!size && options.onProgress)
        options.onProgress(std::nullopt);
    std::int64_t written = 0;
    base::NewFileCopyOptions copyOptions;
    copyOptions.mode = 0644;
    copyOptions.cancel = options.cancel;
    copyOptions.onCopied = [&](std::uint64_t bytes) {
        written += static_cast<std::int64_t>(bytes);
        if (size && options.onProgress)
            options.onProgress(options.encodeShare
                               + (1.0 - options.encodeShare) * static_cast<double>(written) / static_cast<double>(*size));
    };
    // The staged copy of publication, into a name of our own: it is removed again on failure.
    auto copied = base::copyIntoNewFile(input->get(), folder->get(), name, copyOptions);
    if (!copied) {
        const base::PublishError& error = copied.error();
        if (error.kind == base::PublishFailure::cancelled)
            return fail(copyFailure(kCancelledText, true));
        if (error.kind == base::PublishFailure::sourceChanged)
            return fail(copyFailure(kCopyIncompleteText));
        if (error.error.op == "create")
            return fail(copyFailure(kCopyTempFailedText));
        if (error.error.op == "read")
            return fail(copyFailure(kCopyReadFailedText));
        if (error.error.op == "fsync")
            return fail(copyFailure(kCopyFlushFailedText));
        return fail(copyFailure(kCopyWriteFailedText));
    }
    if (size && written != *size) {
        copied->reset();
        (void)base::unlinkAt(folder->get(), name, 0);
        return fail(copyFailure(kCopyIncompleteText));
    }
    return target;
}

} // namespace kestrova::engine
