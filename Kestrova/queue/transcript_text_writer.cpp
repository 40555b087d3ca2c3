/*
 * Adapts the queue's transcript format to the transcription writer's and passes naming and writing
 * through. A write error becomes a failure that carries the full-disk sentence only when the
 * volume ran out of space.
 */
#include "Kestrova/queue/transcript_text_writer.h"

#include "Kestrova/transcription_core/input/transcript_file.h"

#include "kestrova_base/text/path_text.h"

namespace kestrova::app {

namespace {

transcription::TranscriptFormat transcriptionFormat(TranscriptFormat format)
{
    // Text shares the return after the switch, so an out-of-range format value also writes plain
    // text.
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
    // The stem keeps everything before the last extension, so "a.b.mov" becomes "a.b.partial.mov",
    // and a name without an extension just gains ".partial".
    naming.replace_filename(source.stem().string() + ".partial" + source.extension().string());
    return naming;
}

std::expected<std::filesystem::path, TranscriptTextWriteFailure>
writeTranscriptText(std::string_view text, TranscriptFormat format, const std::filesystem::path& folder,
                    const std::filesystem::path& namingFile)
{
    auto written = transcription::writeTranscriptFile(text, transcriptionFormat(format), folder, namingFile);
    if (!written) {
        TranscriptTextWriteFailure failure;
        if (written.error().outOfSpace)
            failure.diskFull = base::diskFullText(folder);
        return std::unexpected(std::move(failure));
    }
    return *written;
}

std::string transcriptWriteFailureText(std::string_view callerText, const TranscriptTextWriteFailure& failure)
{
    std::string text(callerText);
    // Without a full-disk sentence the caller's text comes back unchanged, with no trailing space
    // added.
    if (failure.diskFull)
        text += " " + *failure.diskFull;
    return text;
}

} // namespace kestrova::app
