// Synthetic capture output for the segment tests and the feeder: solid BGRA frames of a colour
// that changes every half second, and float PCM tones in 10 ms buffers.
#pragma once

#include "Kestrova/recording/writer/sample_buffer.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>

namespace kestrova::app::test {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

inline constexpr std::array<Rgb, 6> kColours{
    {{200, 40, 40}, {40, 190, 60}, {50, 60, 200}, {210, 200, 50}, {40, 190, 200}, {190, 50, 190}}};

// The colour of the picture at `secondsIn` (half-second steps).
inline Rgb colourAt(double secondsIn)
{
    const auto step = static_cast<std::size_t>(std::floor(secondsIn / 0.5));
    return kColours[step % kColours.size()];
}

inline SampleBuffer solidFrame(const MediaTime& time, int width, int height, Rgb colour)
{
    auto image = std::make_shared<VideoImage>();
    image->width = width;
    image->height = height;
    image->stride = static_cast<std::size_t>(width) * 4;
    image->bgra.resize(image->stride * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < image->bgra.size(); i += 4) {
        image->bgra[i] = static_cast<std::uint8_t>(colour.b);
        image->bgra[i + 1] = static_cast<std::uint8_t>(colour.g);
        image->bgra[i + 2] = static_cast<std::uint8_t>(colour.r);
        image->bgra[i + 3] = 255;
    }
    SampleBuffer buffer;
    buffer.presentationTime = time;
    buffer.frameStatus = kFrameStatusComplete;
    buffer.image = std::move(image);
    return buffer;
}

// 480 frames (10 ms) of a sine at `hertz`, phase taken from the absolute sample index, so
// buffers join without clicks. Interleaved float, the same on every channel.
inline SampleBuffer toneBuffer(std::int64_t firstSample, std::uint32_t channels, double hertz)
{
    constexpr std::int64_t kFrames = 480;
    auto list = std::make_shared<AudioBufferList>();
    list->buffers.emplace_back(static_cast<std::size_t>(kFrames * channels * 4));
    for (std::int64_t i = 0; i < kFrames; ++i) {
        const float value = static_cast<float>(0.5 * std::sin(2 * M_PI * hertz * double(firstSample + i) / 48000.0));
        for (std::uint32_t c = 0; c < channels; ++c)
            std::memcpy(list->buffers[0].data() + (i * channels + c) * 4, &value, 4);
    }
    SampleBuffer buffer;
    buffer.presentationTime = MediaTime::make(firstSample, 48000);
    buffer.duration = MediaTime::make(kFrames, 48000);
    buffer.sampleCount = kFrames;
    buffer.audioFormat = AudioFormat{AudioFormat::kLinearPCM, AudioFormat::kFlagFloat, 32, channels, 48000};
    buffer.audio = std::move(list);
    return buffer;
}

} // namespace kestrova::app::test
