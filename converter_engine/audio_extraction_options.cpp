/*
 * Keeps one table of facts per audio extraction codec: its stored raw value, its ffmpeg encoder
 * name and its file extension. The lookup functions read from that table, and the options
 * constructor uses it to pick a default output naming that follows the codec.
 */
#include "converter_engine/audio_extraction_options.h"

#include <utility>

namespace kestrova::engine {

namespace {

struct CodecFacts {
    AudioExtractionCodec codec;
    std::string_view raw;
    std::string_view encoder;
    std::string_view extension;
};

// Rows must stay in the enum's declared order, because factsOf indexes this table by the enum's
// integer value; for example, row 1 must be pcmS16LE.
constexpr CodecFacts kCodecFacts[] = {
    {AudioExtractionCodec::aac, "aac", "aac", "m4a"},
    {AudioExtractionCodec::pcmS16LE, "pcmS16LE", "pcm_s16le", "wav"},
    {AudioExtractionCodec::flac, "flac", "flac", "flac"},
};

const CodecFacts& factsOf(AudioExtractionCodec codec)
{
    // Precondition: codec is one of the declared enumerators, since its cast value is used
    // directly as the row index.
    return kCodecFacts[static_cast<int>(codec)];
}

} // namespace

std::string_view rawValue(AudioExtractionCodec codec)
{
    return factsOf(codec).raw;
}

std::optional<AudioExtractionCodec> audioExtractionCodecFromRawValue(std::string_view text)
{
    for (const CodecFacts& facts : kCodecFacts) {
        if (facts.raw == text)
            return facts.codec;
    }
    return std::nullopt;
}

std::string_view ffmpegCodecName(AudioExtractionCodec codec)
{
    return factsOf(codec).encoder;
}

std::string_view fileExtension(AudioExtractionCodec codec)
{
    return factsOf(codec).extension;
}

AudioExtractionOptions::AudioExtractionOptions(AudioExtractionCodec codec, std::int64_t bitrateKbps,
                                               std::optional<std::int64_t> sampleRate,
                                               std::optional<std::int64_t> channels, Trim trim,
                                               std::optional<OutputNaming> naming)
    : codec(codec)
    , bitrateKbps(bitrateKbps)
    , sampleRate(sampleRate)
    , channels(channels)
    , trim(std::move(trim))
    , naming(naming ? std::move(*naming)
                    : OutputNaming{std::string(defaultSuffix), std::string(fileExtension(codec))})
{
}

} // namespace kestrova::engine
