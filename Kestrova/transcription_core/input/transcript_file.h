// A transcript written as a new file: a hidden temporary file in the folder, synced, then
// claimed under the first free name "<name>.transcript[-N].<ext>". The pipeline and the queue's
// save and export of held transcripts all write through here.
#pragma once

#include "Kestrova/transcription_core/core/transcript.h"
#include "Kestrova/transcription_core/core/transcription_error.h"
#include "Kestrova/transcription_core/input/transcript_writer.h"
#include "kestrova_base/files/destination_folder.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::transcription {

// Followed by 8 hexadecimal digits. The writer holds an exclusive lock (flock) on the file from
// its creation until the name is claimed or the file removed, so a sweep can tell a killed
// writer's file from a live one's.
inline constexpr std::string_view kTemporaryTranscriptPrefix = ".kestrova-transcript-";

// The n-th candidate for a transcript of `namingFile`: "talk.mov" gives "talk.transcript.txt"
// for n = 1 and "talk.transcript-<n>.<ext>" from 2 on; a long name loses the end of the
// video's part, never ours. Pure. writeTranscriptFile claims the first free one
// (base::claimFreeName).
std::string transcriptFileName(const std::filesystem::path& namingFile, TranscriptFormat format, int n);

// A failed transcript write, with the sentence the user reads: writeFailed, its sentence followed
// by the full-disk one naming the folder when its volume ran out of space; or
// destinationUnavailable when the folder's path no longer names the folder the job began with.
struct TranscriptWriteFailure {
    TranscriptionError error = TranscriptionError::Code::writeFailed;
    std::string text = std::string(TranscriptionError(TranscriptionError::Code::writeFailed).message());
    bool outOfSpace = false; // ENOSPC: `text` ends with the full-disk sentence
    bool operator==(const TranscriptWriteFailure&) const = default;
};

// Writes `text` as a new transcript of `namingFile` in `folder`, the destination a job opened at
// its start, and returns the file as folder.shownPath() gives it. Fails when the temporary file
// cannot be written and synced or no name can be claimed; nothing of the write is left in the
// folder then. Writes nothing and fails with destinationUnavailable when the folder's path no
// longer names it, for the path is what the user would look at. The folder's path is noted for
// the launch sweep first (transcript_folder_record.h). Blocks; any thread.
[[nodiscard]] std::expected<std::filesystem::path, TranscriptWriteFailure> writeTranscriptFile(std::string_view text,
                                                                                TranscriptFormat format,
                                                                                const base::DestinationFolder& folder,
                                                                                const std::filesystem::path& namingFile);
// The same for a write that is itself the start: `folder` is opened (links followed) here.
[[nodiscard]] std::expected<std::filesystem::path, TranscriptWriteFailure> writeTranscriptFile(std::string_view text,
                                                                                TranscriptFormat format,
                                                                                const std::filesystem::path& folder,
                                                                                const std::filesystem::path& namingFile);

// Whether `name` is one of our temporary transcripts: the prefix and 8 hexadecimal digits.
bool isTemporaryTranscriptName(std::string_view name);

// Removes the temporary transcripts and write-check probes in `folder` that no writer holds any
// more: our names only,
// regular files of the effective user, never through a link, a live writer's file kept. The
// folder itself may be a link. Returns how many went; 0 when the folder cannot be read.
std::int64_t removeAbandonedTemporaryTranscripts(const std::filesystem::path& folder);

} // namespace kestrova::transcription
