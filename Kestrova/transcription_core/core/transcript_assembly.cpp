/*
 * Gathers each chunk's timed words into the run's list and, once the last chunk is in, turns that
 * list into cues, plain text and the requested rendering. collectChunkWords checks a chunk's words
 * against its text and wordsAreUsable before appendChunkWords merges them; whether unusable words
 * fail the run depends on format, speaker labels and chunk count. assembleTranscript builds cues,
 * rebuilds the text from words for a timed model's several chunks, and keeps an export only when a
 * trial SRT rendering succeeds. The cancellation check runs once per word in the loops here.
 */
#include "Kestrova/transcription_core/core/transcript_assembly.h"

#include "Kestrova/transcription_core/core/chunk_word_merge.h"
#include "Kestrova/transcription_core/core/cue_building.h"
#include "Kestrova/transcription_core/core/transcript_rendering.h"

#include <cmath>

namespace kestrova::transcription {

namespace {

// A word may end this much past the chunk's duration: a 30 s chunk accepts an end of 31.0 s but
// not 31.001 s.
constexpr double kWordEndSlackSeconds = 1.0;
// The highest speaker accepted; it prints as "Speaker 1000".
constexpr std::int64_t kMaxSpeaker = 999;

// The plain text of several chunks, rebuilt from their words: one space within a chunk, a blank
// line where the chunk changes.
std::string textFromWords(const std::vector<TranscriptWord>& words, const CancellationCheck& check)
{
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        runCheck(check);
        if (i > 0)
            text += words[i].part == words[i - 1].part ? " " : "\n\n";
        text += words[i].word;
    }
    return text;
}

} // namespace

bool wordsAreUsable(const std::vector<TranscriptWord>& words, const CancellationCheck& check, double chunkDuration,
                    const TranscriptionRequest& request)
{
    for (const TranscriptWord& word : words) {
        runCheck(check);
        // Start must be strictly before end, so a zero-length word fails; the negated comparisons
        // also make a NaN chunk duration reject every word.
        if (!std::isfinite(word.start) || !std::isfinite(word.end) || word.start < 0 || !(word.start < word.end)
            || !(word.end <= chunkDuration + kWordEndSlackSeconds))
            return false;
        // A word without a speaker passes unless speaker labels were requested.
        if (!word.speaker) {
            if (request.options.speakers)
                return false;
        } else if (*word.speaker < 0 || *word.speaker > kMaxSpeaker) {
            return false;
        }
    }
    return true;
}

std::expected<std::vector<TranscriptWord>, TranscriptAssemblyError>
collectChunkWords(const CancellationCheck& check, const ChunkAnswer& chunk, const TranscriptionRequest& request,
                  std::vector<TranscriptWord> runWords, std::int64_t chunkCount)
{
    // A function-local static gives a lasting empty list to refer to when the answer carried no
    // words.
    static const std::vector<TranscriptWord> kNoWords;
    const std::vector<TranscriptWord>& words = chunk.words ? *chunk.words : kNoWords;
    // The && short-circuits, so wordsAreUsable only runs when the words spell the chunk's text.
    const bool usable =
        wordsMatchText(words, chunk.text, check) && wordsAreUsable(words, check, chunk.duration, request);
    // Only a single-chunk, plain-text run without labels can do without word timings.
    const bool needed =
        request.options.format != TranscriptFormat::text || request.options.speakers || chunkCount > 1;
    if (needed) {
        if (!usable)
            return std::unexpected(TranscriptionError(TranscriptionError::Code::badResponse));
        // Parts count from 1 and are set only for several chunks, so a single chunk's labels read
        // "Speaker N" without "Part".
        const std::optional<std::int64_t> part =
            chunkCount > 1 ? std::optional<std::int64_t>(chunk.index + 1) : std::nullopt;
        if (auto merged = appendChunkWords(words, runWords, part, check, chunk.absoluteStart, chunk.overlapEnd);
            !merged)
            return std::unexpected(merged.error());
        // runWords is taken by value, so the result is the run's list with this chunk's words
        // added.
        return runWords;
    }
    // Plain single-chunk text: words that do not merge are simply not kept.
    if (usable)
        (void)appendChunkWords(words, runWords, std::nullopt, check, chunk.absoluteStart, chunk.overlapEnd);
    return runWords;
}

std::expected<AssembledTranscript, TranscriptFormattingError>
assembleTranscript(const CancellationCheck& check, const std::vector<TranscriptWord>& runWords,
                   std::string_view joinedText, bool isTimedTranscriptModel, std::int64_t chunkCount,
                   const TranscriptionRequest& request)
{
    std::vector<TranscriptSegment> segments;
    // Without words there are no cues; render then succeeds only for plain text without labels or
    // for blank text, and otherwise fails with invalidTiming.
    if (!runWords.empty()) {
        auto cues = buildCues(runWords, check);
        if (!cues)
            return std::unexpected(cues.error());
        segments = std::move(*cues);
    }
    const bool speakerLabels = request.options.speakers;
    AssembledTranscript result;
    std::string text(joinedText);
    if (isTimedTranscriptModel) {
        if (chunkCount > 1 && !runWords.empty())
            text = textFromWords(runWords, check);
        if (!text.empty() && !segments.empty()) {
            // A trial SRT rendering decides whether the timings can be exported again later.
            if (render(TranscriptFormat::srt, text, segments, speakerLabels, check))
                result.transcriptExport = TranscriptExport{text, segments, speakerLabels};
        }
    }
    // speakerLabels also reaches plain text, where labels switch render to segment-based lines.
    auto rendered = render(request.options.format, text, segments, speakerLabels, check);
    if (!rendered)
        return std::unexpected(rendered.error());
    result.text = std::move(*rendered);
    return result;
}

} // namespace kestrova::transcription
