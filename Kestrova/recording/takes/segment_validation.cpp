// Deciding whether a recorded file is a usable H.264 recording.
#include "Kestrova/recording/takes/recording_files.h"
#include "Kestrova/recording/takes/segment_media.h"

#include <cmath>

namespace kestrova::app {

using namespace recording_folders;

namespace {

// True only for a present, finite, positive number of seconds; nan, inf, zero and negatives are
// all refused.
bool isPositiveLength(const std::optional<double>& seconds)
{
    return seconds && std::isfinite(*seconds) && *seconds > 0;
}

} // namespace

[[nodiscard]] Result<double> checkSegment(const SegmentMedia& media, std::optional<double> expectedDuration, double tolerance,
                            std::optional<std::int64_t> expectedAudioTrackCount)
{
    // Video is checked first, so a file without usable H.264 video is noVideo even when its audio
    // is also wrong.
    if (!media.hasVideo || media.videoCodec != "h264" || !isPositiveLength(media.video.duration))
        return recordingFailure(RecordingError::Code::noVideo);
    const double duration = *media.video.duration;
    // The audio count is compared only when one is expected; with nullopt any number of tracks,
    // none included, passes this step.
    if (expectedAudioTrackCount && static_cast<std::int64_t>(media.audio.size()) != *expectedAudioTrackCount)
        return recordingFailure(RecordingError::Code::incompatibleSegments);
    for (const auto& track : media.audio)
        if (!isPositiveLength(track.duration))
            return recordingFailure(RecordingError::Code::incompatibleSegments);
    if (expectedDuration) {
        // A bad expectation or tolerance (nan, inf, non-positive expected, negative tolerance)
        // fails the check instead of passing it; expected 10.0 with tolerance 0.5 accepts a video
        // length from 9.5 to 10.5 seconds.
        const bool fits = std::isfinite(*expectedDuration) && *expectedDuration > 0 && std::isfinite(tolerance)
                          && tolerance >= 0 && std::abs(duration - *expectedDuration) <= tolerance;
        if (!fits)
            return recordingFailure(RecordingError::Code::incompatibleSegments);
    }
    return duration;
}

Result<double> RecordingFiles::validateSegment(const std::filesystem::path& url, std::optional<double> expectedDuration,
                                               double tolerance, std::optional<std::int64_t> expectedAudioTrackCount,
                                               const engine::Tools& tools, const base::CancelToken& cancel)
{
    // A probe failure is passed on unchanged, and the checks are not run on it.
    const auto media = probeSegment(url, tools, cancel);
    if (!media)
        return std::unexpected(media.error());
    return checkSegment(*media, expectedDuration, tolerance, expectedAudioTrackCount);
}

} // namespace kestrova::app
