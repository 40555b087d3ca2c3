/*
 * Converts transcript formats to and from their raw names, and segments and words to and from JSON
 * objects. Encoding builds ordered objects so keys come out in a fixed order. Decoding goes
 * through the strict JSON readers, with two local helpers that turn an absent or null required key
 * into a failure. A single failed read rejects the whole value.
 */
#include "Kestrova/transcription_core/core/transcript.h"

#include "kestrova_base/json/strict_json.h"

#include <nlohmann/json.hpp>

namespace kestrova::transcription {

namespace sj = base::strict_json;

std::string_view rawValue(TranscriptFormat format)
{
    switch (format) {
    case TranscriptFormat::text:
        return "text";
    case TranscriptFormat::srt:
        return "srt";
    case TranscriptFormat::vtt:
        return "vtt";
    }
    // A value outside the three enumerators reaches this line and is written as "text".
    return "text";
}

std::optional<TranscriptFormat> transcriptFormatFromRaw(std::string_view raw)
{
    // Matching against each enumerator's raw value keeps both directions in step; the comparison
    // is exact, so "SRT" or " srt" give none.
    for (TranscriptFormat format : kAllTranscriptFormats) {
        if (rawValue(format) == raw)
            return format;
    }
    return std::nullopt;
}

namespace {

// A required number: present, not null, a JSON number.
bool readRequiredNumber(const nlohmann::json& object, std::string_view key, double& out)
{
    std::optional<double> value;
    // A failed read (wrong type) and an empty value (missing or null key) both reject a required
    // number.
    if (!sj::readNumber(object, key, value) || !value)
        return false;
    out = *value;
    return true;
}

bool readRequiredText(const nlohmann::json& object, std::string_view key, std::string& out)
{
    std::optional<std::string> value;
    if (!sj::readText(object, key, value) || !value)
        return false;
    out = std::move(*value);
    return true;
}

} // namespace

nlohmann::ordered_json toJson(const TranscriptSegment& segment)
{
    nlohmann::ordered_json object = {{"start", segment.start}, {"end", segment.end}, {"text", segment.text}};
    // Absent optionals are left out rather than written as null, which segmentFromJson reads back
    // as absent.
    if (segment.speaker)
        object["speaker"] = *segment.speaker;
    if (segment.part)
        object["part"] = *segment.part;
    return object;
}

std::optional<TranscriptSegment> segmentFromJson(const nlohmann::json& value)
{
    if (!value.is_object())
        return std::nullopt;
    TranscriptSegment segment;
    // The chain stops at the first failure; speaker and part are read straight into their
    // optionals, so missing or null leaves them empty while another type fails.
    if (!readRequiredNumber(value, "start", segment.start) || !readRequiredNumber(value, "end", segment.end)
        || !readRequiredText(value, "text", segment.text) || !sj::readInt(value, "speaker", segment.speaker)
        || !sj::readInt(value, "part", segment.part))
        return std::nullopt;
    return segment;
}

nlohmann::ordered_json toJson(const TranscriptWord& word)
{
    nlohmann::ordered_json object = {{"word", word.word}, {"start", word.start}, {"end", word.end}};
    if (word.speaker)
        object["speaker"] = *word.speaker;
    return object;
}

std::optional<TranscriptWord> wordFromJson(const nlohmann::json& value)
{
    if (!value.is_object())
        return std::nullopt;
    TranscriptWord word;
    // part is never read, so a decoded word always has none.
    if (!readRequiredText(value, "word", word.word) || !readRequiredNumber(value, "start", word.start)
        || !readRequiredNumber(value, "end", word.end) || !sj::readInt(value, "speaker", word.speaker))
        return std::nullopt;
    return word;
}

} // namespace kestrova::transcription
