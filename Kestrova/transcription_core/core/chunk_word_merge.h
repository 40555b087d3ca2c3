// The words of overlapping audio chunks merged into one timeline: words the overlap made the
// service hear twice are kept once, and a word cut in half by a chunk's end is replaced by the
// next chunk's whole word.
#pragma once

#include "Kestrova/transcription_core/core/cancellation_check.h"
#include "Kestrova/transcription_core/core/transcript.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::transcription {

struct MergeVerdict {
    std::size_t duplicates = 0; // leading new words that repeat gathered ones
    bool replaceLast = false;   // the last gathered word is a fragment a new word completes

    bool operator==(const MergeVerdict&) const = default;
};

// How the new chunk's words line up with the gathered tail. chunkStart is added to new words'
// times; overlapEnd is where the previous chunk's audio ended. Pure.
MergeVerdict mergeChunkWords(const std::vector<TranscriptWord>& tail, const std::vector<TranscriptWord>& newWords,
                             const std::vector<std::string>& tailTokens, const std::vector<std::string>& newTokens,
                             const CancellationCheck& check, double chunkStart, double overlapEnd);

// Appends one chunk's words (times relative to the chunk) to the gathered words (times in the
// source, sorted by start), stamping `part` on each appended word. Fails with invalidTiming when
// the new words are unusable or the chunks disagree about their overlap; on any failure, and when
// the check throws, `gathered` is left exactly as it was.
[[nodiscard]] std::expected<void, TranscriptFormattingError> appendChunkWords(const std::vector<TranscriptWord>& newWords,
                                                                std::vector<TranscriptWord>& gathered,
                                                                std::optional<std::int64_t> part,
                                                                const CancellationCheck& check, double chunkStart,
                                                                double overlapEnd);

} // namespace kestrova::transcription
