/*
 * Checks RecordingAudioMeter in two ways. The static level() turns one audio SampleBuffer into a
 * root-mean-square level between 0 and 1. A meter object keeps one level per audio source, stamped
 * with an injected clock, and reads 0 for any level 0.5 s old or older. Formats that level()
 * cannot read, missing formats and missing data all give 0 rather than an error.
 */
#include "Kestrova/recording/writer/recording_audio_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace kestrova::app {
namespace {

// Copies the samples' raw bytes in native byte order, which is the block layout the meter reads.
template <typename T>
std::vector<std::byte> bytesOf(const std::vector<T>& samples)
{
    std::vector<std::byte> bytes(samples.size() * sizeof(T));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// Each inner vector becomes one block of the AudioBufferList. Every buffer built here gets the
// same valid 1 s presentation time.
SampleBuffer buffer(AudioFormat format, std::vector<std::vector<std::byte>> blocks)
{
    SampleBuffer b;
    b.presentationTime = MediaTime::make(1, 1);
    b.audioFormat = format;
    auto list = std::make_shared<AudioBufferList>();
    list->buffers = std::move(blocks);
    b.audio = list;
    return b;
}

// Little-endian 32-bit float and 16-bit signed integer linear PCM at 48000. The variants built
// below each change one field of these.
const AudioFormat kFloat32{AudioFormat::kLinearPCM, AudioFormat::kFlagFloat, 32, 1, 48000};
const AudioFormat kInt16{AudioFormat::kLinearPCM, AudioFormat::kFlagSignedInteger, 16, 1, 48000};

TEST(RecordingAudioMeter, LevelOfABuffer)
{
    std::vector<std::int16_t> square;
    for (int i = 0; i < 1000; ++i)
        square.push_back(i % 2 ? 32767 : -32768);
    std::vector<float> loud(100, 0.f);
    loud[10] = 3.f;
    std::vector<float> withNan(4, 0.5f);
    withNan[0] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> tenThousand(10000, 0.f);
    std::fill(tenThousand.begin(), tenThousand.begin() + 4096, 1.f); // only these are read
    AudioFormat bigEndian = kFloat32;
    bigEndian.flags |= AudioFormat::kFlagBigEndian;
    AudioFormat int24 = kInt16;
    int24.bitsPerChannel = 24;
    AudioFormat unsignedInt = kInt16;
    unsignedInt.flags = 0;
    AudioFormat compressed = kFloat32;
    compressed.formatID = 0x61616320; // 'aac '
    AudioFormat float64 = kFloat32;
    float64.bitsPerChannel = 64;
    AudioFormat int32 = kInt16;
    int32.bitsPerChannel = 32;

    struct Case {
        const char* name;
        SampleBuffer buffer;
        double level;
    };
    // Worked levels for the cases. One sample of 3 among 100 zeros is capped to 1 before squaring,
    // giving sqrt(1/100) = 0.1. A NaN counts in the sample count but adds nothing, giving sqrt(3 ×
    // 0.25 / 4). Only the first 4096 of 10,000 samples are read, so all ones give 1.0 rather than
    // sqrt(0.4096). Samples from separate blocks are pooled: 1024 ones and 1024 zeros give
    // sqrt(0.5). An empty block adds no samples. 1 << 30 is half of 2^31, giving 0.5. Unsupported
    // layouts give 0.
    const Case cases[] = {
        {"full-scale square", buffer(kInt16, {bytesOf(square)}), 1.0},
        {"silence", buffer(kInt16, {bytesOf(std::vector<std::int16_t>(512, 0))}), 0.0},
        {"square capped at 1", buffer(kFloat32, {bytesOf(loud)}), std::sqrt(1.0 / 100)},
        {"NaN counts but adds nothing", buffer(kFloat32, {bytesOf(withNan)}), std::sqrt(0.75 / 4)},
        {"first 4096 of 10,000", buffer(kFloat32, {bytesOf(tenThousand)}), 1.0},
        {"two channel blocks all count",
         buffer(kFloat32, {bytesOf(std::vector<float>(1024, 1.f)), bytesOf(std::vector<float>(1024, 0.f))}),
         std::sqrt(0.5)},
        {"an empty block is skipped", buffer(kFloat32, {{}, bytesOf(std::vector<float>(8, 0.5f))}), 0.5},
        {"64-bit float", buffer(float64, {bytesOf(std::vector<double>(8, -0.25))}), 0.25},
        {"32-bit integer", buffer(int32, {bytesOf(std::vector<std::int32_t>(8, 1 << 30))}), 0.5},
        {"24-bit", buffer(int24, {std::vector<std::byte>(300, std::byte{0x7f})}), 0.0},
        {"unsigned", buffer(unsignedInt, {bytesOf(square)}), 0.0},
        {"big-endian", buffer(bigEndian, {bytesOf(std::vector<float>(8, 1.f))}), 0.0},
        {"compressed", buffer(compressed, {bytesOf(std::vector<float>(8, 1.f))}), 0.0},
        {"a sample larger than the block", buffer(kFloat32, {std::vector<std::byte>(3)}), 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(RecordingAudioMeter::level(c.buffer), c.level, 1e-4);
    }
    // A buffer without a format and one without data each measure 0.
    SampleBuffer noFormat = buffer(kFloat32, {bytesOf(std::vector<float>(8, 1.f))});
    noFormat.audioFormat.reset();
    EXPECT_EQ(RecordingAudioMeter::level(noFormat), 0.0);
    SampleBuffer noData = noFormat;
    noData.audioFormat = kFloat32;
    noData.audio.reset();
    EXPECT_EQ(RecordingAudioMeter::level(noData), 0.0);
}

TEST(RecordingAudioMeter, LevelsAreStoredPerSourceAndFadeAfterHalfASecond)
{
    double now = 100;
    RecordingAudioMeter meter([&] { return now; });
    // Before any buffer arrives, both levels read 0.
    EXPECT_EQ(meter.readLevels(), (RecordingAudioLevels{0, 0}));
    const SampleBuffer half = buffer(kFloat32, {bytesOf(std::vector<float>(8, 0.5f))});
    // Audio output fills the first level and microphone output fills the second.
    meter.streamDidOutputSampleBuffer(half, StreamOutputType::audio);
    now = 100.25;
    AudioFormat int24 = kInt16;
    int24.bitsPerChannel = 24;
    meter.streamDidOutputSampleBuffer(buffer(kFloat32, {bytesOf(std::vector<float>(8, 1.f))}),
                                      StreamOutputType::microphone);
    EXPECT_EQ(meter.readLevels(), (RecordingAudioLevels{0.5, 1.0}));

    // Screen and invalid buffers change nothing, not even the times.
    meter.streamDidOutputSampleBuffer(half, StreamOutputType::screen);
    // Screen output and invalid buffers leave both the levels and their timestamps untouched.
    SampleBuffer invalid = half;
    invalid.isValid = false;
    meter.streamDidOutputSampleBuffer(invalid, StreamOutputType::microphone);
    // At exactly 0.5 s old, the system level already reads 0.
    now = 100.5; // the system level is exactly 0.5 s old
    EXPECT_EQ(meter.readLevels(), (RecordingAudioLevels{0, 1.0}));

    // An unmeasurable format still stores 0 with a fresh time.
    meter.streamDidOutputSampleBuffer(buffer(int24, {std::vector<std::byte>(30)}), StreamOutputType::microphone);
    // The unmeasurable microphone buffer at 100.5 replaced the still-fresh 1.0 with 0. Only 0.2 s
    // later, the microphone level reads 0 because of that stored value, not because it has aged
    // out.
    now = 100.7;
    EXPECT_EQ(meter.readLevels(), (RecordingAudioLevels{0, 0}));
    meter.streamDidOutputSampleBuffer(half, StreamOutputType::microphone);
    // A level 0.49 s old still counts.
    now = 101.19;
    EXPECT_EQ(meter.readLevels(), (RecordingAudioLevels{0, 0.5}));
}

} // namespace
} // namespace kestrova::app
