#include "Kestrova/recording/capture/audio_capture_timeline.h"

namespace kestrova::app {

MediaTime AudioCaptureTimeline::place(std::int64_t frames, std::int64_t endPosition, MediaTime arrived,
                                      const std::optional<Report>& report)
{
    const MediaTime duration = MediaTime::make(frames, m_sampleRate);
    std::optional<MediaTime> captured;
    // Nothing is captured after it arrived: a report that says so is stale or wrong.
    if (report)
        captured = earlier(report->capturedAt + MediaTime::make(endPosition - report->position, m_sampleRate), arrived)
                   - duration;
    MediaTime start;
    if (!m_next)
        start = captured.value_or(arrived - duration);
    else if (captured && (*captured - *m_next).seconds() > kLossSeconds)
        start = *captured;
    else
        start = *m_next;
    m_next = start + duration;
    return start;
}

} // namespace kestrova::app
