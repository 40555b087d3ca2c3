// The media backend on the conversion engine: speech audio extracted by an engine job with the
// fixed settings the service's speech models expect, and the run's cancellable ffprobe probe,
// both tied to the run's control and reading inputs only through the transcription whitelists.
#pragma once

#include "Kestrova/transcription_core/input/transcription_media_backend.h"
#include "converter_engine/media_probe.h"
#include "converter_engine/tools.h"

#include <cstdint>

namespace kestrova::transcription {

// Speech audio settings: bit rate, sample rate and channels.
inline constexpr std::int64_t kSpeechBitrateKbps = 48;
inline constexpr std::int64_t kSpeechSampleRate = 16'000;
inline constexpr std::int64_t kSpeechChannels = 1;
// How long the run's ffprobe may take.
inline constexpr double kProbeTimeoutSeconds = 30.0;

// The options of one chunk: its start and end (start + duration) as "%.3f" texts, negative or
// non-numeric ones as "0.000"; the suffix "-chunk<index>". Pure.
engine::AudioExtractionOptions chunkExtractionOptions(std::int64_t index, engine::AudioExtractionCodec codec,
                                                      double start, double duration);

// Holds only the tools; any thread. Engine failures become cancelled (the job was cancelled),
// unsupportedInput (a whitelist refused the input) or extractionFailed.
class EngineTranscriptionBackend final : public TranscriptionMediaBackend {
public:
    explicit EngineTranscriptionBackend(engine::Tools tools) : tools(std::move(tools)) {}

    [[nodiscard]] std::expected<std::filesystem::path, TranscriptionError>
    extractAudio(const std::filesystem::path& source, const TranscriptionRequest& request,
                 engine::AudioExtractionCodec codec, const std::filesystem::path& workDirectory,
                 TranscriptionControl& control) const override;

    [[nodiscard]] std::expected<std::filesystem::path, TranscriptionError>
    extractTrimmedAudio(const std::filesystem::path& source, const AudioChunk& chunk,
                        engine::AudioExtractionCodec codec, const std::filesystem::path& workDirectory,
                        TranscriptionControl& control) const override;

    // ffprobe of a file of the run (kProbeTimeoutSeconds, no chapters) under the control: a cancel
    // stops it, also one that came before it started. Blocks.
    [[nodiscard]] std::expected<engine::MediaInfo, TranscriptionError> probeMedia(const std::filesystem::path& file,
                                                                    TranscriptionControl& control) const;

    engine::Tools tools;

private:
    [[nodiscard]] std::expected<std::filesystem::path, TranscriptionError> runExtraction(const std::filesystem::path& source,
                                                                           engine::AudioExtractionOptions options,
                                                                           const std::filesystem::path& workDirectory,
                                                                           TranscriptionControl& control) const;
};

} // namespace kestrova::transcription
