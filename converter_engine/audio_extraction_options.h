// What an audio extraction writes: encoder, bitrate, rate, channels, range and naming.
#pragma once

#include "converter_engine/conversion_options.h"
#include "converter_engine/output_naming.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrova::engine {

// Never renumber; the raw values are the stored form.
enum class AudioExtractionCodec { aac, pcmS16LE, flac };

inline constexpr std::array<AudioExtractionCodec, 3> kAllAudioExtractionCodecs = {
    AudioExtractionCodec::aac, AudioExtractionCodec::pcmS16LE, AudioExtractionCodec::flac};

// "aac", "pcmS16LE", "flac".
std::string_view rawValue(AudioExtractionCodec codec);
// Exact, case-sensitive match of a raw value (not of the encoder name).
std::optional<AudioExtractionCodec> audioExtractionCodecFromRawValue(std::string_view text);
// The encoder after "-c:a": "aac", "pcm_s16le", "flac".
std::string_view ffmpegCodecName(AudioExtractionCodec codec);
// "m4a", "wav", "flac".
std::string_view fileExtension(AudioExtractionCodec codec);

struct AudioExtractionOptions {
    static constexpr std::string_view defaultSuffix = "-audio";

    // Without a naming: defaultSuffix and the codec's file extension.
    AudioExtractionOptions(AudioExtractionCodec codec, std::int64_t bitrateKbps,
                           std::optional<std::int64_t> sampleRate, std::optional<std::int64_t> channels,
                           Trim trim = {}, std::optional<OutputNaming> naming = std::nullopt);

    AudioExtractionCodec codec;
    std::int64_t bitrateKbps;
    std::optional<std::int64_t> sampleRate; // hertz; absent: the source's
    std::optional<std::int64_t> channels;   // absent: the source's
    Trim trim;                              // empty: the whole source
    OutputNaming naming;

    bool operator==(const AudioExtractionOptions&) const = default;
};

} // namespace kestrova::engine
