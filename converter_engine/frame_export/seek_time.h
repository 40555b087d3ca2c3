// Stream times as the seeking passes read and compute them; shared by the frame export's
// seeking extraction and its ranged analysis, not for other callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrova::engine::seek_time {

// ffmpeg seeks 3/23 s early in a container that seeks by decoding time when the video has
// reordered frames. Asking for a little after the keyframe (never after the still) lands on
// that keyframe either way, instead of on the one before it.
inline constexpr std::int64_t kSeekLeadMicroseconds = 131'000;

struct TimeBase {
    std::int64_t numerator = 0;
    std::int64_t denominator = 0;
};

// "1/12800"; both parts positive and at most 1e9, which keeps the products below in range.
std::optional<TimeBase> parseTimeBase(std::string_view text);

// "-12.500000" as microseconds; exactly six decimals, as ffprobe and the seek print them.
std::optional<std::int64_t> parseMicroseconds(std::string_view text);

// The time of `pts` in microseconds, rounded up (toward +infinity for positive times, toward
// zero for negative ones): a seek there finds the keyframe at or before the frame even when
// the frame is that keyframe. Left wide; each caller bounds it its own way.
__int128 ceilMicroseconds(std::int64_t pts, TimeBase base);

} // namespace kestrova::engine::seek_time
