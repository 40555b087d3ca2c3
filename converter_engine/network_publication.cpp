/*
 * Checks that a network share refuses exclusive creates and no-replace renames onto taken names,
 * then publishes a staged partial there under the first free output name. checkShareCanPublish
 * writes three hidden probe files, exercises the share's create and rename, and hands back the
 * probes the share will not yet delete; removeShareProbes retries those later. publishOnShare
 * leaves naming and claiming to base::publishStagedOnShare and maps its failures onto JobFailure
 * steps and texts. The rename and remove operations can be injected, and empty ones fall back to
 * renameNoReplaceAt and unlinkAt.
 */
#include "converter_engine/network_publication.h"

#include "converter_engine/engine_texts.h"
#include "converter_engine/output_naming.h"
#include "converter_engine/publication.h"
#include "converter_engine/work_folders.h"
#include "kestrova_base/files/random_id.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/files/volume.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <vector>

namespace kestrova::engine {
namespace fs = std::filesystem;

namespace {

// Serves both as the claims limit given to publishStagedOnShare and as the count shown in the
// no-free-name text, so the two always agree.
constexpr int kMaximumShareAttempts = 64;

JobFailure refused()
{
    return JobFailure{"destination", EOPNOTSUPP, std::string(kShareCannotPublishText), false};
}

[[nodiscard]] base::SysResult<void> defaultRename(int fromFd, const std::string& from, int toFd, const std::string& to)
{
    return base::renameNoReplaceAt(fromFd, from, toFd, to);
}

// Creates the file exclusively with one byte of content.
bool createMarked(int folderFd, const std::string& name, char mark)
{
    auto fd = base::openAt(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    // Each step runs only if the one before succeeded; the fsync pushes the byte to the share
    // before the check reopens the file to read it back.
    return fd && base::writeAll(fd->get(), &mark, 1) && base::fsyncFd(fd->get());
}

std::optional<char> readMark(int folderFd, const std::string& name)
{
    auto fd = base::openAt(folderFd, name, O_RDONLY | O_NOFOLLOW);
    char mark = 0;
    if (!fd)
        return std::nullopt;
    auto read = base::readFd(fd->get(), &mark, 1);
    // A short read or any error counts as no mark, so any comparison with an expected mark fails.
    if (!read || *read != 1)
        return std::nullopt;
    return mark;
}

[[nodiscard]] base::SysResult<void> defaultRemove(int folderFd, const std::string& name)
{
    return base::unlinkAt(folderFd, name, 0);
}

// Removes what it can of `names` until `patience` has passed; the names still there come back.
std::vector<std::string> removeProbes(int folderFd, std::vector<std::string> names, std::chrono::milliseconds patience,
                                      const ShareRemove& remove)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto pause = std::chrono::milliseconds(25);
    while (true) {
        std::erase_if(names, [&](const std::string& name) {
            auto removed = remove(folderFd, name);
            // A name already gone (ENOENT) counts as removed; any other error keeps the name for
            // the next round.
            return removed || removed.error().code == ENOENT;
        });
        if (names.empty() || std::chrono::steady_clock::now() >= deadline)
            return names;
        std::this_thread::sleep_for(pause);
        // The pause doubles from 25 ms up to a cap of 250 ms: 25, 50, 100, 200, 250, 250 and so on
        // until the deadline.
        pause = std::min(pause * 2, std::chrono::milliseconds(250));
    }
}

// How long the check itself waits for the share to let its probes go, and how long a refused
// share is given before the refusal is reported.
constexpr std::chrono::milliseconds kProbeRemovalInCheck{1000};
constexpr std::chrono::milliseconds kProbeRemovalOnRefusal{6000};

} // namespace

bool isNetworkShare(const fs::path& folder)
{
    auto facts = base::volumeFactsOfPath(folder.string());
    return facts && facts->volumeClass == base::VolumeClass::network;
}

std::expected<ShareProbes, JobFailure> checkShareCanPublish(const fs::path& folder, const ShareRename& rename,
                                                            const ShareRemove& remove)
{
    // An empty function from the caller selects the default; the conditional yields a temporary
    // whose lifetime is extended by the reference bound to it.
    const ShareRename& renameOp = rename ? rename : ShareRename(defaultRename);
    const ShareRemove& removeOp = remove ? remove : ShareRemove(defaultRemove);
    auto folderFd = base::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!folderFd)
        return std::unexpected(refused());
    // Partial-file names: a probe a crash leaves behind goes with the next sweep.
    const std::string stem = std::string(kPartialPrefix) + base::randomHex(8) + "-probe-";
    // Three names share one random stem: a and b are created, and c stays free as the target of
    // the last rename.
    const std::array<std::string, 3> names{stem + "a", stem + "b", stem + "c"};
    const int fd = folderFd->get();
    bool fine = createMarked(fd, names[0], 'a') && createMarked(fd, names[1], 'b');
    if (fine) {
        auto again = base::openAt(fd, names[1], O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        // A second exclusive create of b must fail with EEXIST; success or any other error marks
        // the share unfit.
        fine = !again && again.error().code == EEXIST;
    }
    if (fine) {
        auto onto = renameOp(fd, names[0], fd, names[1]);
        // A no-replace rename of a onto b must fail with EEXIST and leave b still holding 'b'.
        fine = !onto && onto.error().code == EEXIST && readMark(fd, names[1]) == 'b';
    }
    if (fine)
        fine = renameOp(fd, names[0], fd, names[2]).has_value() && readMark(fd, names[2]) == 'a';
    // Cleanup runs whether or not the checks passed; all three names are tried, and an absent one
    // counts as removed.
    auto left = removeProbes(fd, {names.begin(), names.end()}, kProbeRemovalInCheck, removeOp);
    if (!fine) {
        (void)removeProbes(fd, std::move(left), kProbeRemovalOnRefusal, removeOp);
        return std::unexpected(refused());
    }
    return ShareProbes{folder, std::move(left)};
}

void removeShareProbes(const ShareProbes& probes, std::chrono::milliseconds patience, const ShareRemove& remove)
{
    // With nothing to remove, the folder is never opened; a folder that cannot be opened leaves
    // the probes in place.
    if (probes.names.empty())
        return;
    auto folderFd = base::openAt(AT_FDCWD, probes.folder.string(), O_RDONLY | O_DIRECTORY);
    if (!folderFd)
        return;
    (void)removeProbes(folderFd->get(), probes.names, patience, remove ? remove : ShareRemove(defaultRemove));
}

std::expected<fs::path, JobFailure> publishOnShare(const SharePublication& publication)
{
    auto published = base::publishStagedOnShare({
        .folder = publication.folder,
        .stagedName = publication.partial.filename().string(),
        .candidate = outputFileName(publication.source, publication.suffix, publication.extension),
        .cancel = publication.cancel,
        .renameExclusive = publication.rename,
        .maximumClaims = kMaximumShareAttempts,
        .folderStillChosen = publication.folderStillChosen,
    });
    if (published)
        return publication.folder / *published;
    const base::PublishError& error = published.error();
    // noFreeName and cancelled carry no errno; every other kind falls through to its system error
    // code, and EOPNOTSUPP gets the share text.
    switch (error.kind) {
    case base::PublishFailure::noFreeName:
        return std::unexpected(JobFailure{"publish", std::nullopt, noFreeNameText(kMaximumShareAttempts), false});
    case base::PublishFailure::cancelled:
        return std::unexpected(JobFailure{"publish", std::nullopt, std::string(kCancelledText), true});
    default:
        break;
    }
    const int code = error.error.code;
    if (code == EOPNOTSUPP)
        return std::unexpected(JobFailure{"publish", EOPNOTSUPP, std::string(kShareCannotPublishText), false});
    return std::unexpected(JobFailure{"publish", code, saveFailedText(code), false});
}

} // namespace kestrova::engine
