// A transcript written as a new file: a hidden temporary file in the folder, synced, then
// claimed under the first free name "<name>.transcript[-N].<ext>". The pipeline and the queue's
// save and export of held transcripts all write through here.
#pragma once

#include "Kestrova/transcription/core/transcript.h"
#include "Kestrova/transcription/core/transcription_error.h"
#include "Kestrova/transcription/input/transcript_writer.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::transcription {

inline constexpr std::string_view kTemporaryTranscriptPrefix = ".kestrova-transcript-";
// Names that appear between the look and the claim; the one after the last of these ends the search.
inline constexpr int kMaxNameCollisions = 63;

// The n-th candidate for a transcript of `namingFile`: "talk.mov" gives "talk.transcript.txt"
// for n = 1 and "talk.transcript-<n>.<ext>" from 2 on. Pure.
std::string transcriptFileName(const std::filesystem::path& namingFile, TranscriptFormat format, int n);

// The first free candidate claimed: a name `isTaken` reports is skipped without counting;
// otherwise `claim` decides: ok ends the search with that name, exists counts a collision and
// goes on (the collision after kMaxNameCollisions ends it), failed ends it. None when nothing
// was claimed.
std::optional<std::string> claimFreeName(const std::function<std::string(int n)>& candidate,
                                         const std::function<bool(const std::string& name)>& isTaken,
                                         const std::function<TranscriptWriter::ClaimResult(const std::string& name)>& claim);

// Writes `text` as a new transcript of `namingFile` in `folder` and returns the file. writeFailed
// when the temporary file cannot be written and synced or no name can be claimed; nothing of the
// write is left in the folder then. Blocks; any thread.
std::expected<std::filesystem::path, TranscriptionError> writeTranscriptFile(std::string_view text,
                                                                            TranscriptFormat format,
                                                                            const std::filesystem::path& folder,
                                                                            const std::filesystem::path& namingFile);

} // namespace kestrova::transcription
