// Naming, the temporary file and the claim of a free name for a new transcript.
#include "Kestrova/transcription_core/input/transcript_file.h"

#include "Kestrova/transcription_core/input/transcript_folder_record.h"
#include "Kestrova/transcription_core/input/transcript_writer.h"

#include "kestrova_base/files/atomic_file.h"
#include "kestrova_base/files/destination_folder.h"
#include "kestrova_base/files/folder_owner.h"
#include "kestrova_base/files/free_name.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/text/path_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace kestrova::transcription {

namespace {

constexpr int kTemporaryNameAttempts = 8;

std::string_view fileExtension(TranscriptFormat format)
{
    switch (format) {
    case TranscriptFormat::srt:
        return "srt";
    case TranscriptFormat::vtt:
        return "vtt";
    case TranscriptFormat::text:
        break;
    }
    return "txt";
}

// Someone else holds the file's lock. A volume without locks (some shares) answers otherwise.
bool heldElsewhere(const base::SysResult<void>& locked)
{
    return !locked && locked.error().code == EWOULDBLOCK;
}

TranscriptWriteFailure writeFailure(int code, const std::filesystem::path& folder)
{
    TranscriptWriteFailure failure;
    if (code == ENOSPC) {
        failure.text += " " + base::diskFullText(folder);
        failure.outOfSpace = true;
    }
    return failure;
}

TranscriptWriteFailure destinationGone()
{
    constexpr TranscriptionError unavailable = TranscriptionError::Code::destinationUnavailable;
    return {unavailable, std::string(unavailable.message()), false};
}

base::NumberedName transcriptNames(const std::filesystem::path& namingFile, TranscriptFormat format)
{
    return {namingFile.stem().string(), ".transcript", "." + std::string(fileExtension(format))};
}

} // namespace

std::string transcriptFileName(const std::filesystem::path& namingFile, TranscriptFormat format, int n)
{
    return transcriptNames(namingFile, format)(n);
}

std::expected<std::filesystem::path, TranscriptWriteFailure> writeTranscriptFile(std::string_view text,
                                                                                TranscriptFormat format,
                                                                                const base::DestinationFolder& folder,
                                                                                const std::filesystem::path& namingFile)
{
    // Others who may write beside the folder can swap its path for a link to another folder of
    // the user's: the transcript would land there while the path named here holds nothing.
    if (!folder.stillAtItsPath())
        return std::unexpected(destinationGone());
    noteTranscriptFolder(folder.path());
    // The temporary file is one the launch sweep knows: our prefix and 8 hex digits, locked from
    // its creation until its name is claimed or removed, so a sweep never takes it from a live
    // writer. On disk before it can carry a final name: a crash never leaves an empty transcript.
    bool sweepHadIt = false;
    bool onDisk = false; // a failure after this is the claim's
    struct stat ours {}; // the file the claim gives its name
    base::AtomicWriteOptions options;
    options.temporaryPrefix = std::string(kTemporaryTranscriptPrefix);
    options.temporarySuffix = "";
    options.replaceExisting = false;
    // Published beside the video, as readable as the user's umask makes any new file.
    options.mode = 0666;
    options.onTemporaryFile = [&](int fd) -> base::SysResult<void> {
        // A sweep that found the file before our lock holds it: the write starts over under
        // another name. A volume without locks (some shares) refuses the sweep's lock as well.
        if (heldElsewhere(base::lockFileNow(fd, base::FileLock::exclusive))) {
            sweepHadIt = true;
            return std::unexpected(base::SysError{"flock", EWOULDBLOCK});
        }
        auto made = base::fstatFd(fd);
        if (!made)
            return std::unexpected(made.error());
        ours = *made;
        return {};
    };
    options.beforeClaim = [&]() -> base::SysResult<void> {
        onDisk = true;
        return {};
    };
    std::optional<int> writeError;
    auto claimed = base::claimFreeName({
        .candidate = transcriptNames(namingFile, format),
        .isTaken = [&](const std::string& name) { return folder.nameTaken(name); },
        .claim =
            [&](const std::string& name) {
                for (int attempt = 1;; ++attempt) {
                    sweepHadIt = false;
                    onDisk = false;
                    auto written = base::writeFileAtomically(folder.fd(), name, text, options);
                    if (written)
                        return base::NameClaim::claimed;
                    if (onDisk)
                        return written.error().code == EEXIST ? base::NameClaim::taken
                                                              : base::NameClaim::failed;
                    if (!sweepHadIt || attempt == kTemporaryNameAttempts) {
                        writeError = sweepHadIt ? EEXIST : written.error().code;
                        return base::NameClaim::failed;
                    }
                }
            },
    });
    if (!folder.stillAtItsPath()) {
        // Written into the folder the job began with, whose path names another by now: the file
        // goes again rather than stay where the user will not look. The caller keeps the text.
        if (claimed)
            (void)folder.removeOwnFile(*claimed, ours);
        return std::unexpected(destinationGone());
    }
    // NOTE: a failed claim removes nothing more: the temporary name is already gone, and in a
    // shared folder a file someone else made under it since is not ours to delete.
    if (!claimed)
        return std::unexpected(writeError ? writeFailure(*writeError, folder.path()) : TranscriptWriteFailure{});
    return folder.shownPath(*claimed);
}

std::expected<std::filesystem::path, TranscriptWriteFailure> writeTranscriptFile(std::string_view text,
                                                                                TranscriptFormat format,
                                                                                const std::filesystem::path& folder,
                                                                                const std::filesystem::path& namingFile)
{
    noteTranscriptFolder(folder);
    auto opened = base::DestinationFolder::open(folder);
    if (!opened)
        return std::unexpected(writeFailure(opened.error().code, folder));
    return writeTranscriptFile(text, format, *opened, namingFile);
}

bool isTemporaryTranscriptName(std::string_view name)
{
    if (name.size() != kTemporaryTranscriptPrefix.size() + 8 || !name.starts_with(kTemporaryTranscriptPrefix))
        return false;
    name.remove_prefix(kTemporaryTranscriptPrefix.size());
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
}

std::int64_t removeAbandonedTemporaryTranscripts(const std::filesystem::path& folder)
{
    auto folderFd = base::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!folderFd)
        return 0;
    auto names = base::listDirectory(folderFd->get());
    if (!names)
        return 0;
    std::int64_t removed = 0;
    for (const auto& name : *names) {
        if (!isTemporaryTranscriptName(name) && !isWriteCheckName(name))
            continue;
        auto seen = base::statAt(folderFd->get(), name, AT_SYMLINK_NOFOLLOW);
        if (!seen || !S_ISREG(seen->st_mode) || seen->st_uid != ::geteuid())
            continue;
        auto file = base::openAt(folderFd->get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (!file)
            continue;
        auto opened = base::fstatFd(file->get());
        if (!opened || !base::sameFile(*opened, *seen))
            continue;
        // Held: its writer is alive. Taken here: nobody writes it any more, and a writer that
        // made it just now finds our lock and leaves the name to us.
        if (!base::lockFileNow(file->get(), base::FileLock::exclusive))
            continue;
        auto now = base::statAt(folderFd->get(), name, AT_SYMLINK_NOFOLLOW);
        if (!now || !base::sameFile(*now, *opened))
            continue;
        if (base::unlinkAt(folderFd->get(), name, 0))
            ++removed;
    }
    return removed;
}

} // namespace kestrova::transcription
