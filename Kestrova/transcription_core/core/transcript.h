// A transcript as values: its file formats, timed words and cues, and what a finished run keeps
// to write the same transcript again later.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::transcription {

enum class TranscriptFormat { text, srt, vtt };
inline constexpr TranscriptFormat kAllTranscriptFormats[] = {TranscriptFormat::text, TranscriptFormat::srt,
                                                             TranscriptFormat::vtt};

// "text", "srt", "vtt"; also the JSON form.
std::string_view rawValue(TranscriptFormat format);
// Exactly one of the raw values; none for any other text.
std::optional<TranscriptFormat> transcriptFormatFromRaw(std::string_view raw);

// The one failure of the renderings and of the word machinery: times or speakers that cannot
// make a valid transcript.
enum class TranscriptFormattingError { invalidTiming };

// One timed piece of text (a cue).
struct TranscriptSegment {
    double start = 0; // seconds in the source
    double end = 0;
    std::string text;
    std::optional<std::int64_t> speaker; // from 0; absent when unknown
    std::optional<std::int64_t> part;    // audio chunk from 1; absent for a single chunk

    bool operator==(const TranscriptSegment&) const = default;
};

// One word as the speech-to-text answer spells it, punctuation attached.
struct TranscriptWord {
    std::string word;
    double start = 0;
    double end = 0;
    std::optional<std::int64_t> speaker;
    // Set only when chunk words are merged; never read from or written to JSON.
    std::optional<std::int64_t> part;

    bool operator==(const TranscriptWord&) const = default;
};

// What a finished run keeps in memory to render the transcript again in another format.
struct TranscriptExport {
    std::string text; // what the text format writes with speaker labels off
    std::vector<TranscriptSegment> segments;
    bool speakerLabels = false;
};

// JSON forms. Decoding is strict: a required key that is missing or of another type fails;
// an optional key that is missing or null reads as absent.
// Keys in the order "start", "end", "text", "speaker", "part"; absent ones left out.
nlohmann::ordered_json toJson(const TranscriptSegment& segment);
std::optional<TranscriptSegment> segmentFromJson(const nlohmann::json& value);
// Keys "word", "start", "end" and "speaker" (left out when absent).
nlohmann::ordered_json toJson(const TranscriptWord& word);
std::optional<TranscriptWord> wordFromJson(const nlohmann::json& value);

} // namespace kestrova::transcription
