/*
 * Maps the queue's transcript format onto the transcription writer's and passes file naming and
 * writing through; a failed write gives only nullopt, with its cause dropped.
 */
#include "Kestrova/queue/transcript_writer.h"

#include "Kestrova/transcription/input/transcript_file.h"

namespace kestrova::app {

namespace {

transcription::TranscriptFormat transcriptionFormat(TranscriptFormat format)
{
    // Only srt and vtt are mapped explicitly; text and any other value fall through to plain text.
    switch (format) {
    case TranscriptFormat::srt:
        return transcription::TranscriptFormat::srt;
    case TranscriptFormat::vtt:
        return transcription::TranscriptFormat::vtt;
    case TranscriptFormat::text:
        break;
    }
    return transcription::TranscriptFormat::text;
}

} // namespace

std::string transcriptFileName(const std::filesystem::path& namingFile, TranscriptFormat format, int n)
{
    return transcription::transcriptFileName(namingFile, transcriptionFormat(format), n);
}

std::filesystem::path partialNamingFile(const std::filesystem::path& source)
{
    std::filesystem::path naming = source;
    // For "talk.mov", the stem "talk" and extension ".mov" give "talk.partial.mov", and
    // replace_filename keeps the parent folder.
    naming.replace_filename(source.stem().string() + ".partial" + source.extension().string());
    return naming;
}

std::optional<std::filesystem::path> writeTranscriptText(std::string_view text, TranscriptFormat format,
                                                         const std::filesystem::path& folder,
                                                         const std::filesystem::path& namingFile)
{
    auto written = transcription::writeTranscriptFile(text, transcriptionFormat(format), folder, namingFile);
    // Every error, a full disk included, collapses to nullopt here.
    if (!written)
        return std::nullopt;
    return *written;
}

} // namespace kestrova::app
