// The live Matroska stream a segment's encoder reads: a header naming the tracks (raw I420
// video, float PCM per audio source, 1 ms timestamps), then one cluster per frame or buffer.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova::app {

class MatroskaStream {
public:
    struct AudioTrack {
        int channels = 2;
        double sampleRate = 48000;
    };

    // Track 1 is the video; the audio tracks follow in the order given.
    static std::vector<std::uint8_t> header(int width, int height, const std::vector<AudioTrack>& audio);

    // Appends the bytes that go before a block's `payloadBytes` bytes of media to `out` (so a
    // pooled buffer is reused): a cluster at `timestampMs` (never negative) holding one keyframe
    // block of `track`, with its duration when given. The media follows these bytes directly.
    static void appendBlockPrefix(std::vector<std::uint8_t>& out, int track, std::int64_t timestampMs,
                                  std::size_t payloadBytes, std::optional<std::int64_t> durationMs);
};

} // namespace kestrova::app
