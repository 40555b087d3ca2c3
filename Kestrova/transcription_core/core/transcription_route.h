// How a model of the service is used for transcription, decided by its modality lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::transcription {

enum class TranscriptionRoute {
    stt,         // speech-to-text: audio goes to the audio transcriptions request
    audioChat,   // a chat model that accepts audio
    videoChat,   // a chat model that is sent the whole video
    unsupported, // cannot transcribe
};
inline constexpr TranscriptionRoute kAllTranscriptionRoutes[] = {
    TranscriptionRoute::stt, TranscriptionRoute::audioChat, TranscriptionRoute::videoChat, TranscriptionRoute::unsupported};

// "stt", "audioChat", "videoChat", "unsupported".
std::string_view rawValue(TranscriptionRoute route);
// Exactly one of the raw values (case-sensitive); none otherwise.
std::optional<TranscriptionRoute> transcriptionRouteFromRaw(std::string_view raw);

// Names are compared whole, trimmed and lower-cased: an output "transcription" wins, then an
// input "audio", then an input "video". Absent lists count as empty.
TranscriptionRoute classify(const std::optional<std::vector<std::string>>& inputModalities,
                            const std::optional<std::vector<std::string>>& outputModalities);

} // namespace kestrova::transcription
