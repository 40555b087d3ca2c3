// What a capture stream delivers: one screen frame or one audio buffer with its timing. Plain
// values whose pixels and samples are shared, so that copies (a retimed frame, a held audio
// buffer) never copy media. Immutable once made; any thread.
#pragma once

#include "Kestrova/recording/writer/media_time.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kestrova::app {

// Which output of the stream a buffer came from.
enum class StreamOutputType : int { screen = 0, audio = 1, microphone = 2 };

// Frame status of a screen buffer; only complete frames are recorded.
inline constexpr int kFrameStatusComplete = 0;

// One captured picture: 8-bit BGRA rows, `stride` bytes apart.
struct VideoImage {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> bgra;
};

// An audio buffer's sample format, as the capture describes it.
struct AudioFormat {
    static constexpr std::uint32_t kLinearPCM = 0x6c70636d; // 'lpcm'
    static constexpr std::uint32_t kFlagFloat = 1;
    static constexpr std::uint32_t kFlagBigEndian = 2;
    static constexpr std::uint32_t kFlagSignedInteger = 4;
    static constexpr std::uint32_t kFlagNonInterleaved = 32;

    std::uint32_t formatID = kLinearPCM;
    std::uint32_t flags = kFlagFloat;
    std::uint32_t bitsPerChannel = 32;
    std::uint32_t channelsPerFrame = 1;
    double sampleRate = 48000;
};

// The sample data: one block for interleaved audio, one per channel otherwise. A block without
// data is allowed (and skipped by readers).
struct AudioBufferList {
    std::vector<std::vector<std::byte>> buffers;
};

struct SampleBuffer {
    bool isValid = true;
    MediaTime presentationTime;
    MediaTime duration;                            // may be invalid
    std::optional<int> frameStatus;                // screen: absent when the buffer carries none
    std::shared_ptr<const VideoImage> image;       // screen: absent when there is no picture
    std::optional<AudioFormat> audioFormat;        // audio: absent without a format description
    std::shared_ptr<const AudioBufferList> audio;  // audio: absent when the data cannot be had
    std::int64_t sampleCount = 0;                  // audio frames in the buffer

    // The same media at other times: what a retimed copy of a buffer is.
    SampleBuffer retimed(const MediaTime& presentation, const MediaTime& newDuration) const
    {
        SampleBuffer copy = *this;
        copy.presentationTime = presentation;
        copy.duration = newDuration;
        return copy;
    }
};

} // namespace kestrova::app
