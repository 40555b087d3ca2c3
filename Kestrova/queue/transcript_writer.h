// The queue's side of writing a held transcript into a folder the user chose, which may be shared
// with others: the transcription's one transcript writer (a private temporary file written and
// synced, then claimed under the first free name without ever replacing or following anything
// already there) in the queue's own format type. Any thread; touches only the file system.
#pragma once

#include "Kestrova/queue/transcription_job.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::app {

// "clip.transcript.txt" for n = 1, "clip.transcript-<n>.txt" from 2 on.
std::string transcriptFileName(const std::filesystem::path& namingFile, TranscriptFormat format, int n);

// The naming file of a partial transcript: "talk.mov" gives "talk.partial.mov".
std::filesystem::path partialNamingFile(const std::filesystem::path& source);

// The written file, or nullopt on any failure; no temporary file is left behind.
std::optional<std::filesystem::path> writeTranscriptText(std::string_view text, TranscriptFormat format,
                                                         const std::filesystem::path& folder,
                                                         const std::filesystem::path& namingFile);

} // namespace kestrova::app
