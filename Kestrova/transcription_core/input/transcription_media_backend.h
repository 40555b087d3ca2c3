// How a transcription run gets speech audio out of a source: the whole source (within the
// request's trim) or one chunk of already extracted speech audio.
#pragma once

#include "Kestrova/transcription_core/core/audio_chunk.h"
#include "Kestrova/transcription_core/core/transcription_control.h"
#include "Kestrova/transcription_core/core/transcription_error.h"
#include "Kestrova/transcription_core/core/transcription_request.h"
#include "converter_engine/audio_extraction_options.h"

#include <expected>
#include <filesystem>

namespace kestrova::transcription {

// Both calls block while the extraction runs; callers run them off the pipeline's thread. A
// cancel of `control` stops a running extraction.
class TranscriptionMediaBackend {
public:
    virtual ~TranscriptionMediaBackend() = default;

    // Speech audio of `source` within the request's trim, written into `workDirectory`.
    [[nodiscard]] virtual std::expected<std::filesystem::path, TranscriptionError>
    extractAudio(const std::filesystem::path& source, const TranscriptionRequest& request,
                 engine::AudioExtractionCodec codec, const std::filesystem::path& workDirectory,
                 TranscriptionControl& control) const = 0;

    // One chunk of `source` (speech audio made by extractAudio), written into `workDirectory`.
    [[nodiscard]] virtual std::expected<std::filesystem::path, TranscriptionError>
    extractTrimmedAudio(const std::filesystem::path& source, const AudioChunk& chunk,
                        engine::AudioExtractionCodec codec, const std::filesystem::path& workDirectory,
                        TranscriptionControl& control) const = 0;
};

} // namespace kestrova::transcription
