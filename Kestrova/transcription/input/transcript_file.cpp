// Naming, the temporary file and the claim of a free name for a new transcript.
#include "Kestrova/transcription/input/transcript_file.h"

#include "Kestrova/transcription/input/transcript_folder_record.h"
#include "Kestrova/transcription/input/transcript_writer.h"

#include "converter_engine/number_text.h"
#include "converter_engine/path_text.h"
#include "converter_engine/platform/folder_owner.h"
#include "converter_engine/platform/random_id.h"
#include "converter_engine/platform/sys_file.h"

#include <fcntl.h>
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

struct TemporaryTranscript {
    platform::UniqueFd fd;
    std::string name;
};

// Someone else holds the file's lock. A volume without locks (some shares) answers otherwise.
bool heldElsewhere(const platform::SysResult<void>& locked)
{
    return !locked && locked.error().code == EWOULDBLOCK;
}

// A new file of ours in the folder, never through a link, locked as long as it is open: the
// prefix and the first 8 characters of a new UUID. The errno of a failed create otherwise.
std::expected<TemporaryTranscript, int> createTemporary(int folderFd)
{
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::string name = std::string(kTemporaryTranscriptPrefix) + platform::makeUuidV4().substr(0, 8);
        auto created = platform::openAt(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (!created) {
            if (created.error().code != EEXIST)
                return std::unexpected(created.error().code);
            continue;
        }
        // A sweep that found the file before our lock holds it and removes the name: leave
        // that name to it and take another. A volume without locks (some shares) refuses the
        // sweep's lock as well, which then keeps the file.
        if (!heldElsewhere(platform::lockFileNow(created->get(), platform::FileLock::exclusive)))
            return TemporaryTranscript{std::move(*created), std::move(name)};
    }
    return std::unexpected(EEXIST);
}

TranscriptWriteFailure writeFailure(int code, const std::filesystem::path& folder)
{
    TranscriptWriteFailure failure;
    if (code == ENOSPC) {
        failure.text += " " + engine::diskFullText(folder);
        failure.outOfSpace = true;
    }
    return failure;
}

} // namespace

std::string transcriptFileName(const std::filesystem::path& namingFile, TranscriptFormat format, int n)
{
    std::string name = namingFile.stem().string() + ".transcript";
    if (n > 1)
        name += "-" + engine::formatInt(n);
    name += ".";
    name += fileExtension(format);
    return name;
}

std::optional<std::string> claimFreeName(const std::function<std::string(int n)>& candidate,
                                         const std::function<bool(const std::string& name)>& isTaken,
                                         const std::function<TranscriptWriter::ClaimResult(const std::string& name)>& claim)
{
    int collisions = 0;
    for (int n = 1;; ++n) {
        std::string name = candidate(n);
        if (isTaken(name))
            continue;
        switch (claim(name)) {
        case TranscriptWriter::ClaimResult::ok:
            return name;
        case TranscriptWriter::ClaimResult::exists:
            if (collisions == kMaxNameCollisions)
                return std::nullopt;
            ++collisions;
            break;
        case TranscriptWriter::ClaimResult::failed:
            return std::nullopt;
        }
    }
}

std::expected<std::filesystem::path, TranscriptWriteFailure> writeTranscriptFile(std::string_view text,
                                                                                TranscriptFormat format,
                                                                                const std::filesystem::path& folder,
                                                                                const std::filesystem::path& namingFile)
{
    noteTranscriptFolder(folder);
    auto folderFd = platform::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!folderFd)
        return std::unexpected(writeFailure(folderFd.error().code, folder));
    auto temporary = createTemporary(folderFd->get());
    if (!temporary)
        return std::unexpected(writeFailure(temporary.error(), folder));
    // Removed while still locked, so no sweep ever sees it unowned.
    auto removeTemporary = [&] { (void)platform::unlinkAt(folderFd->get(), temporary->name, 0); };
    // On disk before it can carry a final name: a crash never leaves an empty transcript.
    platform::SysResult<void> written = platform::writeAll(temporary->fd.get(), text.data(), text.size());
    if (written)
        written = platform::fsyncFd(temporary->fd.get());
    if (!written) {
        removeTemporary();
        return std::unexpected(writeFailure(written.error().code, folder));
    }

    auto claimed = claimFreeName(
        [&](int n) { return transcriptFileName(namingFile, format, n); },
        [&](const std::string& name) {
            return platform::statAt(folderFd->get(), name, AT_SYMLINK_NOFOLLOW).has_value();
        },
        [&](const std::string& name) {
            return TranscriptWriter::renameExclusiveAt(folderFd->get(), temporary->name, folderFd->get(), name);
        });
    if (!claimed) {
        removeTemporary();
        return std::unexpected(TranscriptWriteFailure{});
    }
    // NOTE: nothing is removed after a claim: the temporary name is already gone, and in a shared
    // folder a file someone else made under it since is not ours to delete.
    temporary->fd.reset();
    (void)platform::fsyncFd(folderFd->get());
    return folder / *claimed;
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
    auto folderFd = platform::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!folderFd)
        return 0;
    auto names = platform::listDirectory(folderFd->get());
    if (!names)
        return 0;
    std::int64_t removed = 0;
    for (const auto& name : *names) {
        if (!isTemporaryTranscriptName(name) && !isWriteCheckName(name))
            continue;
        auto seen = platform::statAt(folderFd->get(), name, AT_SYMLINK_NOFOLLOW);
        if (!seen || !S_ISREG(seen->st_mode) || seen->st_uid != ::geteuid())
            continue;
        auto file = platform::openAt(folderFd->get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (!file)
            continue;
        auto opened = platform::fstatFd(file->get());
        if (!opened || !platform::sameFile(*opened, *seen))
            continue;
        // Held: its writer is alive. Taken here: nobody writes it any more, and a writer that
        // made it just now finds our lock and leaves the name to us.
        if (!platform::lockFileNow(file->get(), platform::FileLock::exclusive))
            continue;
        auto now = platform::statAt(folderFd->get(), name, AT_SYMLINK_NOFOLLOW);
        if (!now || !platform::sameFile(*now, *opened))
            continue;
        if (platform::unlinkAt(folderFd->get(), name, 0))
            ++removed;
    }
    return removed;
}

} // namespace kestrova::transcription
