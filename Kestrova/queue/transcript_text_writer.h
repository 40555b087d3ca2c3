// The queue's side of writing a held transcript into a folder the user chose, which may be shared
// with others: the transcription's one transcript writer (a private temporary file written and
// synced, then claimed under the first free name without ever replacing or following anything
// already there) in the queue's own format type. Any thread; touches only the file system.
#pragma once

#include "Kestrova/queue/transcription_job.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::app {

// "clip.transcript.txt" for n = 1, "clip.transcript-<n>.txt" from 2 on.
std::string transcriptFileName(const std::filesystem::path& namingFile, TranscriptFormat format, int n);

// The naming file of a partial transcript: "talk.mov" gives "talk.partial.mov".
std::filesystem::path partialNamingFile(const std::filesystem::path& source);

// Why a held transcript was not written: the full-disk sentence naming the folder when its
// volume ran out of space, else nothing beyond the caller's own text.
struct TranscriptTextWriteFailure {
    std::optional<std::string> diskFull;
    bool operator==(const TranscriptTextWriteFailure&) const = default;
};

// The written file, or why not; no temporary file is left behind.
[[nodiscard]] std::expected<std::filesystem::path, TranscriptTextWriteFailure>
writeTranscriptText(std::string_view text, TranscriptFormat format, const std::filesystem::path& folder,
                    const std::filesystem::path& namingFile);

// The caller's failure text, followed by the full-disk sentence when that was the cause.
std::string transcriptWriteFailureText(std::string_view callerText, const TranscriptTextWriteFailure& failure);

} // namespace kestrova::app
