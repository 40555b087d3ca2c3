// The values that travel with one transcription: what it asks for, the stage it reports, and
// transcript text that a run could not save.
#pragma once

#include "Kestrova/transcription_core/core/transcript.h"
#include "Kestrova/transcription_core/core/transcription_error.h"
#include "Kestrova/transcription_core/core/transcription_options.h"

#include "converter_engine/conversion_options.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kestrova::transcription {

struct TranscriptionRequest {
    std::string modelID; // compared exactly, letter case included
    std::optional<std::string> language;
    std::optional<double> temperature;
    std::optional<std::string> instruction; // the prompt of the chat routes
    engine::Trim trim;
    TranscriptionOptions options;

    bool operator==(const TranscriptionRequest&) const = default;
};

// The stage a run reports while it works.
struct PreparingAudio {
    bool operator==(const PreparingAudio&) const = default;
};
struct SendingPart {
    std::int64_t part = 1; // from 1
    std::int64_t of = 1;
    bool operator==(const SendingPart&) const = default;
};
struct WritingTranscript {
    bool operator==(const WritingTranscript&) const = default;
};
using TranscriptionPhase = std::variant<PreparingAudio, SendingPart, WritingTranscript>;

// The queue row's text for a stage ("Sending and transcribing part 2 of 5…").
std::string transcriptionStageLabel(const TranscriptionPhase& phase);

// Transcript text in hand when a run did not end with a saved file.
struct CompletedTranscriptSaveFailure {
    std::string text; // partial text carries its notice
    TranscriptFormat format = TranscriptFormat::text; // partial text is always plain text
    bool isPartial = false;
    TranscriptionError cause = TranscriptionError::Code::writeFailed;
    // For a later export in another format; present only for a complete transcript.
    std::optional<TranscriptExport> transcriptExport;
    // The user's sentence when it says more than the cause's own (a full disk, naming the folder).
    std::optional<std::string> message;
};

} // namespace kestrova::transcription
