#include "converter_engine/network_publication.h"

#include "converter_engine/number_text.h"
#include "converter_engine/publication.h"
#include "converter_engine/platform/random_id.h"
#include "converter_engine/platform/sys_file.h"
#include "converter_engine/platform/volume.h"
#include "converter_engine/work_folders.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace kestrova::engine {
namespace fs = std::filesystem;

namespace {

constexpr int kMaximumShareAttempts = 64;

JobFailure refused()
{
    return JobFailure{"destination", EOPNOTSUPP, std::string(kShareCannotPublishText), false};
}

platform::SysResult<void> defaultRename(int fromFd, const std::string& from, int toFd, const std::string& to)
{
    return platform::renameNoReplaceAt(fromFd, from, toFd, to);
}

// Creates the file exclusively with one byte of content.
bool createMarked(int folderFd, const std::string& name, char mark)
{
    auto fd = platform::openAt(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    return fd && platform::writeAll(fd->get(), &mark, 1) && platform::fsyncFd(fd->get());
}

std::optional<char> readMark(int folderFd, const std::string& name)
{
    auto fd = platform::openAt(folderFd, name, O_RDONLY | O_NOFOLLOW);
    char mark = 0;
    if (!fd)
        return std::nullopt;
    auto read = platform::readFd(fd->get(), &mark, 1);
    if (!read || *read != 1)
        return std::nullopt;
    return mark;
}

// A share mounted through FUSE closes a file's server handle after close() returns, and the
// server refuses to delete a file still open; the probe just read these, so the removal is
// tried again rather than left for the next sweep. On a busy machine the mount's daemon may
// take seconds to get to those closes.
void removeProbe(int folderFd, const std::string& name)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    auto pause = std::chrono::milliseconds(25);
    while (true) {
        auto removed = platform::unlinkAt(folderFd, name, 0);
        if (removed || removed.error().code == ENOENT)
            return;
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(250));
    }
}

} // namespace

bool isNetworkShare(const fs::path& folder)
{
    auto facts = platform::volumeFactsOfPath(folder.string());
    return facts && facts->volumeClass == platform::VolumeClass::network;
}

std::expected<void, JobFailure> checkShareCanPublish(const fs::path& folder, const ShareRename& rename)
{
    const ShareRename& renameOp = rename ? rename : ShareRename(defaultRename);
    auto folderFd = platform::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!folderFd)
        return std::unexpected(refused());
    // Partial-file names: a probe a crash leaves behind goes with the next sweep.
    const std::string stem = std::string(kPartialPrefix) + platform::randomHex(8) + "-probe-";
    const std::array<std::string, 3> names{stem + "a", stem + "b", stem + "c"};
    const int fd = folderFd->get();
    bool fine = createMarked(fd, names[0], 'a') && createMarked(fd, names[1], 'b');
    if (fine) {
        auto again = platform::openAt(fd, names[1], O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        fine = !again && again.error().code == EEXIST;
    }
    if (fine) {
        auto onto = renameOp(fd, names[0], fd, names[1]);
        fine = !onto && onto.error().code == EEXIST && readMark(fd, names[1]) == 'b';
    }
    if (fine)
        fine = renameOp(fd, names[0], fd, names[2]).has_value() && readMark(fd, names[2]) == 'a';
    for (const std::string& name : names)
        removeProbe(fd, name);
    if (!fine)
        return std::unexpected(refused());
    return {};
}

std::expected<fs::path, JobFailure> publishOnShare(const SharePublication& publication)
{
    const ShareRename& renameOp = publication.rename ? publication.rename : ShareRename(defaultRename);
    auto folderFd = platform::openAt(AT_FDCWD, publication.folder.string(), O_RDONLY | O_DIRECTORY);
    if (!folderFd)
        return std::unexpected(JobFailure{"publish", folderFd.error().code,
                                          "could not save to the destination (errno "
                                              + formatInt(folderFd.error().code) + ")",
                                          false});
    const std::string partialName = publication.partial.filename().string();
    for (int attempt = 0; attempt < kMaximumShareAttempts; ++attempt) {
        if (publication.cancel.isCancelled())
            return std::unexpected(JobFailure{"publish", std::nullopt, "cancelled", true});
        fs::path candidate = candidateOutputURL(publication.source, publication.suffix, publication.extension,
                                                publication.folder);
        auto renamed = renameOp(folderFd->get(), partialName, folderFd->get(), candidate.filename().string());
        if (renamed)
            return candidate;
        if (renamed.error().code == EEXIST)
            continue; // taken since the name was chosen: the next one
        if (renamed.error().code == EOPNOTSUPP)
            return std::unexpected(JobFailure{"publish", EOPNOTSUPP, std::string(kShareCannotPublishText), false});
        return std::unexpected(JobFailure{"publish", renamed.error().code,
                                          "could not save to the destination (errno "
                                              + formatInt(renamed.error().code) + ")",
                                          false});
    }
    return std::unexpected(JobFailure{"publish", std::nullopt,
                                      "could not find a free output name (" + formatInt(kMaximumShareAttempts)
                                          + " tries)",
                                      false});
}

} // namespace kestrova::engine
