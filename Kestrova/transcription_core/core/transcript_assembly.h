// The two steps that turn the service's chunk answers into the final transcript: gathering each
// chunk's timed words, and assembling text, cues and rendering once the last chunk is in.
#pragma once

#include "Kestrova/transcription_core/core/cancellation_check.h"
#include "Kestrova/transcription_core/core/transcript.h"
#include "Kestrova/transcription_core/core/transcription_error.h"
#include "Kestrova/transcription_core/core/transcription_request.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova::transcription {

// badResponse when the words are needed but cannot be trusted; invalidTiming when they do not
// merge or render.
using TranscriptAssemblyError = std::variant<TranscriptionError, TranscriptFormattingError>;

// One chunk's answer as the words step needs it.
struct ChunkAnswer {
    std::string_view text;
    const std::vector<TranscriptWord>* words = nullptr; // none when the answer had no words
    std::int64_t index = 0;
    double duration = 0;       // seconds of the chunk's audio
    double absoluteStart = 0;  // the chunk's start in the source (trim offset included)
    double overlapEnd = 0;     // where the previous chunk's audio ended in the source
};

// The run's word list after this chunk. Words are merged only when they spell the chunk's text
// and pass wordsAreUsable; they are required (else badResponse) when the request wants timed
// output or speaker labels, or the run has several chunks. What the check throws passes through.
[[nodiscard]] std::expected<std::vector<TranscriptWord>, TranscriptAssemblyError>
collectChunkWords(const CancellationCheck& check, const ChunkAnswer& chunk, const TranscriptionRequest& request,
                  std::vector<TranscriptWord> runWords, std::int64_t chunkCount);

// Every word finite, inside the chunk (up to 1 s past its end), in order of start before end,
// with a speaker of 0–999, and with a speaker whenever labels are asked for. Empty is usable.
bool wordsAreUsable(const std::vector<TranscriptWord>& words, const CancellationCheck& check, double chunkDuration,
                    const TranscriptionRequest& request);

struct AssembledTranscript {
    std::string text; // rendered in the requested format
    std::optional<TranscriptExport> transcriptExport;
};

// Cues from the run's words, the plain text (rebuilt from words for a timed model's several
// chunks), the rendering in the requested format, and an export when the timings render as SRT.
[[nodiscard]] std::expected<AssembledTranscript, TranscriptFormattingError>
assembleTranscript(const CancellationCheck& check, const std::vector<TranscriptWord>& runWords,
                   std::string_view joinedText, bool isTimedTranscriptModel, std::int64_t chunkCount,
                   const TranscriptionRequest& request);

} // namespace kestrova::transcription
