// Naming, the temporary file and the claim of a free name for a new transcript.
#include "Kestrova/transcription/input/transcript_file.h"

#include "converter_engine/number_text.h"
#include "converter_engine/platform/random_id.h"
#include "converter_engine/platform/sys_file.h"

#include <fcntl.h>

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

// A new file of ours in the folder, never through a link: the prefix and the first 8 characters
// of a new UUID.
std::optional<TemporaryTranscript> createTemporary(int folderFd)
{
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::string name = std::string(kTemporaryTranscriptPrefix) + platform::makeUuidV4().substr(0, 8);
        auto created = platform::openAt(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (created)
            return TemporaryTranscript{std::move(*created), std::move(name)};
        if (created.error().code != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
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

std::expected<std::filesystem::path, TranscriptionError> writeTranscriptFile(std::string_view text,
                                                                            TranscriptFormat format,
                                                                            const std::filesystem::path& folder,
                                                                            const std::filesystem::path& namingFile)
{
    constexpr TranscriptionError writeFailed = TranscriptionError::Code::writeFailed;
    auto folderFd = platform::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!folderFd)
        return std::unexpected(writeFailed);
    auto temporary = createTemporary(folderFd->get());
    if (!temporary)
        return std::unexpected(writeFailed);
    auto removeTemporary = [&] { (void)platform::unlinkAt(folderFd->get(), temporary->name, 0); };
    // On disk before it can carry a final name: a crash never leaves an empty transcript.
    const bool written = platform::writeAll(temporary->fd.get(), text.data(), text.size())
                         && platform::fsyncFd(temporary->fd.get());
    temporary->fd.reset();
    if (!written) {
        removeTemporary();
        return std::unexpected(writeFailed);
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
        return std::unexpected(writeFailed);
    }
    // NOTE: nothing is removed after a claim: the temporary name is already gone, and in a shared
    // folder a file someone else made under it since is not ours to delete.
    (void)platform::fsyncFd(folderFd->get());
    return folder / *claimed;
}

} // namespace kestrova::transcription
