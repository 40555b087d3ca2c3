/*
 * Checks the audio extraction codec table and the options type built on it. One test walks every
 * codec through its raw name, encoder name and file extension. It also confirms that parsing a raw
 * name rejects encoder names, other letter case, empty text and unknown codecs. The other tests
 * check three things: options take their output naming from the codec unless a naming is given, an
 * explicit naming is kept as given, and equality looks at every field.
 */
#include "converter_engine/audio_extraction_options.h"

#include <gtest/gtest.h>

namespace kestrova::engine {
namespace {

using enum AudioExtractionCodec;

TEST(AudioExtractionCodec, RawValuesEncodersAndExtensions)
{
    struct Case {
        AudioExtractionCodec codec;
        const char* raw;
        const char* encoder;
        const char* extension;
    };
    constexpr Case kCases[] = {
        {aac, "aac", "aac", "m4a"},
        {pcmS16LE, "pcmS16LE", "pcm_s16le", "wav"},
        {flac, "flac", "flac", "flac"},
    };
    // Tying the table's size to the codec list means a codec added without a row fails here
    // instead of going untested.
    ASSERT_EQ(std::size(kCases), kAllAudioExtractionCodecs.size());
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.raw);
        // Rows are matched to kAllAudioExtractionCodecs by index, so the table must list codecs in
        // that same order.
        EXPECT_EQ(kAllAudioExtractionCodecs[i], c.codec);
        EXPECT_EQ(rawValue(c.codec), c.raw);
        EXPECT_EQ(audioExtractionCodecFromRawValue(c.raw), c.codec);
        EXPECT_EQ(ffmpegCodecName(c.codec), c.encoder);
        EXPECT_EQ(fileExtension(c.codec), c.extension);
    }
    // The encoder name is not a raw value, and case matters.
    for (const char* text : {"pcm_s16le", "AAC", "PCMS16LE", "Flac", "", "mp3"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(audioExtractionCodecFromRawValue(text), std::nullopt);
    }
}

TEST(AudioExtractionOptions, DefaultNamingFollowsTheCodec)
{
    struct Case {
        AudioExtractionCodec codec;
        const char* extension;
    };
    constexpr Case kCases[] = {{aac, "m4a"}, {pcmS16LE, "wav"}, {flac, "flac"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.extension);
        // Bitrate 192 with no sample rate or channel count; trim and naming are left to their
        // defaults.
        const AudioExtractionOptions options(c.codec, 192, std::nullopt, std::nullopt);
        EXPECT_EQ(options.naming, (OutputNaming{"-audio", c.extension}));
        EXPECT_TRUE(options.trim.isEmpty());
        EXPECT_EQ(options.bitrateKbps, 192);
    }
}

TEST(AudioExtractionOptions, ExplicitNamingIsKeptUnchanged)
{
    // A flac codec given m4a naming shows that an explicit naming is kept even when its extension
    // disagrees with the codec.
    const AudioExtractionOptions speech(flac, 48, 16000, 1, Trim{"1:00", "2:00"}, OutputNaming{"-speech", "m4a"});
    EXPECT_EQ(speech.naming, (OutputNaming{"-speech", "m4a"}));
    EXPECT_EQ(speech.sampleRate, 16000);
    EXPECT_EQ(speech.channels, 1);
    EXPECT_EQ(speech.trim, (Trim{"1:00", "2:00"}));
}

TEST(AudioExtractionOptions, EqualityComparesEveryField)
{
    const AudioExtractionOptions base(aac, 192, std::nullopt, std::nullopt);
    EXPECT_EQ(base, AudioExtractionOptions(aac, 192, std::nullopt, std::nullopt));
    EXPECT_NE(base, AudioExtractionOptions(aac, 192, 44100, std::nullopt));
    EXPECT_NE(base, AudioExtractionOptions(aac, 192, std::nullopt, 2));
    EXPECT_NE(base, AudioExtractionOptions(aac, 128, std::nullopt, std::nullopt));
    EXPECT_NE(base, AudioExtractionOptions(aac, 192, std::nullopt, std::nullopt, Trim{"5", std::nullopt}));
    // The aac default naming is "-audio" with "m4a", so naming with "aac" differs from the base in
    // that one field alone.
    EXPECT_NE(base, AudioExtractionOptions(aac, 192, std::nullopt, std::nullopt, {}, OutputNaming{"-audio", "aac"}));
    // Same naming as the default, but another codec.
    EXPECT_NE(base, AudioExtractionOptions(pcmS16LE, 192, std::nullopt, std::nullopt, {}, OutputNaming{"-audio", "m4a"}));
}

} // namespace
} // namespace kestrova::engine
