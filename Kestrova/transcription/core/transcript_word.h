// One recognised word with its times, as the speech-to-text answer delivers it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::transcription {

struct TranscriptWord {
    std::string word;
    double start = 0;
    double end = 0;
    std::optional<std::int64_t> speaker;
    // The chunk the word came from, counted from 1; only set when chunk words are merged.
    std::optional<std::int64_t> part;
    bool operator==(const TranscriptWord&) const = default;
};

// "word", "start" and "end" are required; "speaker" is left out when absent and read as absent
// when missing or null. `part` is never written or read. A wrong JSON type throws
// nlohmann::json::exception, which fails the whole list holding the word.
void to_json(nlohmann::json& json, const TranscriptWord& word);
void from_json(const nlohmann::json& json, TranscriptWord& word);

} // namespace kestrova::transcription
