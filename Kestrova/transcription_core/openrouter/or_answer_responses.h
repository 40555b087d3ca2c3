// The service's answers to a transcription: a chat completion and a speech-to-text answer, and
// the transcript text each carries.
#pragma once

#include "Kestrova/transcription_core/core/transcript.h"
#include "Kestrova/transcription_core/core/transcription_error.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::openrouter {

using transcription::TranscriptionError;
using transcription::TranscriptWord;

struct ORMessage {
    std::optional<std::string> content;
    bool operator==(const ORMessage&) const = default;
};

struct ORChoice {
    std::optional<ORMessage> message;
    bool operator==(const ORChoice&) const = default;
};

struct ORChatResponse {
    std::optional<std::vector<ORChoice>> choices;
    bool operator==(const ORChatResponse&) const = default;

    // None when the body is not JSON or a listed member has another type. Any thread.
    static std::optional<ORChatResponse> decode(std::string_view body);
};

struct ORTranscriptionResponse {
    std::optional<std::string> text;
    std::optional<std::vector<ORChoice>> choices;
    // Absent when missing, null, not an array, or when any one word is not a valid word: a bad
    // word drops the whole list and the rest of the answer stands.
    std::optional<std::vector<TranscriptWord>> words;
    bool operator==(const ORTranscriptionResponse&) const = default;

    // None when the body is not JSON or "text" or "choices" has another type. Any thread.
    static std::optional<ORTranscriptionResponse> decode(std::string_view body);
};

// The transcript of a speech-to-text answer: a non-empty "text", else the first choice's
// non-empty content, else an empty text where the service sent one. badResponse otherwise.
[[nodiscard]] std::expected<std::string, TranscriptionError> decodeTranscriptionResponse(std::string_view body);
// The transcript of a speech-to-text answer already decoded.
[[nodiscard]] std::expected<std::string, TranscriptionError> transcriptText(const ORTranscriptionResponse& response);

// The first choice's content, empty included; badResponse when there is none.
[[nodiscard]] std::expected<std::string, TranscriptionError> decodeChatCompletionText(std::string_view body);

} // namespace kestrova::openrouter
