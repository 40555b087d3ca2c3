#include "Kestrova/queue/transcript_writer.h"

#include "converter_engine/number_text.h"
#include "converter_engine/platform/atomic_file.h"
#include "converter_engine/platform/sys_file.h"

#include <fcntl.h>

namespace kestrova::app {

namespace {

// Names found taken before a claim; a folder full of transcripts of one file ends here.
constexpr int kMaxCandidates = 10000;
// Names that appeared between the check and the claim.
constexpr int kMaxCollisions = 64;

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
    platform::FreeNameOptions options;
    options.temporaryPrefix = ".kestrova-transcript-";
    options.maxCandidates = kMaxCandidates;
    options.maxCollisions = kMaxCollisions;
    auto written = platform::writeFileUnderFreeName(
        folderFd->get(), [&](int n) { return transcriptFileName(namingFile, format, n); }, text, options);
    if (!written)
        return std::nullopt;
    return folder / *written;
}

} // namespace kestrova::app
