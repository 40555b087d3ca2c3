#include "Kestrova/queue/transcript_writer.h"

#include "converter_engine/number_text.h"
#include "converter_engine/platform/random_id.h"
#include "converter_engine/platform/sys_file.h"

#include <fcntl.h>

namespace kestrova::app {

namespace {

// Names found taken before a claim; a folder full of transcripts of one file ends here.
constexpr int kMaxCandidates = 10000;
// Names that appeared between the check and the claim.
constexpr int kMaxCollisions = 64;
constexpr int kTemporaryAttempts = 8;

const char* formatExtension(TranscriptFormat format)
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

} // namespace

std::string transcriptFileName(const std::filesystem::path& namingFile, TranscriptFormat format, int n)
{
    std::string name = namingFile.stem().string() + ".transcript";
    if (n > 1)
        name += "-" + engine::formatInt(n);
    return name + "." + formatExtension(format);
}

std::filesystem::path partialNamingFile(const std::filesystem::path& source)
{
    std::filesystem::path naming = source;
    naming.replace_filename(source.stem().string() + ".partial" + source.extension().string());
    return naming;
}

std::optional<std::filesystem::path> writeTranscriptText(std::string_view text, TranscriptFormat format,
                                                         const std::filesystem::path& folder,
                                                         const std::filesystem::path& namingFile)
{
    auto folderFd = platform::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!folderFd)
        return std::nullopt;

    std::string temporary;
    platform::UniqueFd fd;
    for (int attempt = 0; attempt < kTemporaryAttempts && !fd; ++attempt) {
        temporary = ".kestrova-transcript-" + platform::makeUuidV4().substr(0, 8);
        auto opened =
            platform::openAt(folderFd->get(), temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (opened)
            fd = std::move(*opened);
        else if (opened.error().code != EEXIST)
            return std::nullopt;
    }
    if (!fd)
        return std::nullopt;
    auto discard = [&]() -> std::optional<std::filesystem::path> {
        fd.reset();
        (void)platform::unlinkAt(folderFd->get(), temporary, 0);
        return std::nullopt;
    };
    if (!platform::writeAll(fd.get(), text.data(), text.size()) || !platform::fsyncFd(fd.get()))
        return discard();
    fd.reset();

    int collisions = 0;
    for (int n = 1; n <= kMaxCandidates; ++n) {
        const std::string candidate = transcriptFileName(namingFile, format, n);
        if (platform::statAt(folderFd->get(), candidate, AT_SYMLINK_NOFOLLOW))
            continue; // taken, a dangling link included
        auto claimed = platform::renameNoReplaceAt(folderFd->get(), temporary, folderFd->get(), candidate);
        if (claimed) {
            // NOTE: the claim itself removes the temporary name; removing it again could delete a
            // file someone else made under that name in a shared folder.
            (void)platform::fsyncFd(folderFd->get());
            return folder / candidate;
        }
        if (claimed.error().code != EEXIST || ++collisions >= kMaxCollisions)
            return discard();
    }
    return discard();
}

} // namespace kestrova::app
