// The transcript options a user sets: format, speaker labels and a names list, with the rule
// that only one model takes anything beyond plain text.
#pragma once

#include "Kestrova/transcription_core/core/transcript.h"
#include "Kestrova/transcription_core/core/transcription_error.h"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::transcription {

// The one model that gives timed output, speaker labels and names-list hints.
inline constexpr std::string_view kTimedTranscriptModelID = "microsoft/mai-transcribe-2";

struct TranscriptionOptions {
    TranscriptFormat format = TranscriptFormat::text;
    bool speakers = false;
    std::string vocabulary; // names and terms, one per line, as typed

    bool operator==(const TranscriptionOptions&) const = default;

    // The names list's terms: split at line breaks, trimmed of blanks, empty ones dropped;
    // order, duplicates and letter case kept.
    static std::vector<std::string> vocabularyTerms(std::string_view vocabulary);

    // The user's sentence for the first problem of the names list; none when it is acceptable.
    static std::optional<std::string_view> vocabularyProblem(const TranscriptionOptions& options);

    // invalidTranscriptionOptions when extras are asked of a model that cannot give them, or
    // the names list has a problem (for every model).
    [[nodiscard]] static std::expected<void, TranscriptionError> checkSupported(std::string_view modelID,
                                                                  const TranscriptionOptions& options);
};

// True when the identifier, lower-cased, is the timed-transcript model.
bool isTimedTranscriptModel(std::string_view modelID);

// {"format", "speakers", "vocabulary"} in this order; decoding needs all three with their types.
nlohmann::ordered_json toJson(const TranscriptionOptions& options);
std::optional<TranscriptionOptions> optionsFromJson(const nlohmann::json& value);

} // namespace kestrova::transcription
