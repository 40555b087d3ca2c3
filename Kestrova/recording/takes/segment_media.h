// What ffprobe says about one recorded MPEG-4 file: its first video track and its audio
// tracks, with start and length in seconds. Blocking; any thread but the GUI thread.
#pragma once

#include "Kestrova/recording/storage/recording_namespace_names.h"

#include "converter_engine/tools.h"
#include "kestrova_base/threads/cancel_token.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

struct TrackTiming {
    std::optional<double> start;    // seconds; absent when ffprobe gave none
    std::optional<double> duration; // seconds, as printed (may be inf or nan)
    bool operator==(const TrackTiming&) const = default;
};

struct SegmentMedia {
    bool hasVideo = false;
    std::string videoCodec; // ffprobe's codec name of the first video track
    std::int64_t width = 0;
    std::int64_t height = 0;
    TrackTiming video;
    std::vector<TrackTiming> audio;
    bool operator==(const SegmentMedia&) const = default;
};

// Whether the file is a usable H.264 recording of the expected kind; returns the video length.
// noVideo without a first H.264 video track of positive finite length; incompatibleSegments
// for another audio track count, an audio track without positive length, or a video length
// more than `tolerance` away from `expectedDuration` (which must itself be positive and finite).
[[nodiscard]] recording_folders::Result<double> checkSegment(const SegmentMedia& media, std::optional<double> expectedDuration,
                                                double tolerance, std::optional<std::int64_t> expectedAudioTrackCount);

// A failure of ffprobe or ffmpeg themselves, with their message, as a service error.
std::unexpected<RecordingFailure> toolFailure(std::string description);

// Runs the engine's ffprobe run (local files only) on the file; cover pictures are not tracks.
// Anything but a regular file is noVideo; a probe that fails or cannot run is a service error
// with ffprobe's message.
[[nodiscard]] recording_folders::Result<SegmentMedia> probeSegment(const std::filesystem::path& file, const engine::Tools& tools,
                                                      const base::CancelToken& cancel);

// How long the first video track is shown: from its first picture's time to the end of its
// last. A copied track may count its own length by decode times, which fall short of that when
// the encoder reordered pictures that came at uneven times. A failed run is a service error.
[[nodiscard]] recording_folders::Result<double> shownVideoLength(const std::filesystem::path& file,
                                                                const engine::Tools& tools,
                                                                const base::CancelToken& cancel);

} // namespace kestrova::app
