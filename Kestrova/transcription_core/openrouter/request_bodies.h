// The JSON bodies of the three transcription requests: speech-to-text, and chat with audio or
// with a whole video. Each goes through encodeJSONBody, so the media is written in pieces.
#pragma once

#include "Kestrova/transcription_core/openrouter/json_body.h"
#include "Kestrova/transcription_core/core/transcription_options.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::openrouter {

using transcription::TranscriptionOptions;

// Whether the model advertises `name` (letter case and surrounding blanks ignored); an absent
// list advertises nothing.
bool supportedParametersContain(std::string_view name, const std::optional<std::vector<std::string>>& parameters);

// The media texts are read, never copied, while the body is written. Each returns
// invalidTranscriptionOptions (speech-to-text only) or badResponse; what `check` throws leaves
// at once. Any thread.
struct TranscriptionBodyInput {
    std::string_view model;
    std::string_view audioBase64;
    std::string_view format; // "flac", "wav", "m4a", …
    std::optional<std::string> language;
    std::optional<double> temperature;
    std::optional<std::vector<std::string>> supportedParameters;
    TranscriptionOptions options;
};
[[nodiscard]] std::expected<std::string, TranscriptionError> transcriptionBody(const TranscriptionBodyInput& input,
                                                                 const CancellationCheck& check);

struct ChatBodyInput {
    std::string_view model;
    std::string_view mediaBase64;
    // The audio format ("mp3", "wav", …) for audio chat, the MIME type for video chat.
    std::string_view mediaType;
    std::optional<std::string> prompt;
    std::optional<double> temperature;
    std::optional<std::vector<std::string>> supportedParameters;
};
[[nodiscard]] std::expected<std::string, TranscriptionError> audioChatBody(const ChatBodyInput& input, const CancellationCheck& check);
// The video travels as a data URL whose prefix and payload stay apart until written.
[[nodiscard]] std::expected<std::string, TranscriptionError> videoChatBody(const ChatBodyInput& input, const CancellationCheck& check);

} // namespace kestrova::openrouter
