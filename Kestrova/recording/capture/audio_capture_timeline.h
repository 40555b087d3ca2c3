// Where each delivery of captured sound lies on the clock the pictures use. Pure; called on the
// capture's audio thread.
#pragma once

#include "Kestrova/recording/writer/media_time.h"

#include <cstdint>
#include <optional>

namespace kestrova::app {

// Deliveries follow one another without a gap while the sound server keeps every sample, however
// late they reach us: after a stall of the app the server hands over what it kept in one burst,
// and that burst belongs where it was captured, not where it arrived. A gap opens only where the
// server's own timing says the samples were captured later than that line, which means it lost
// samples (its buffer for us overflowed, the source was suspended) or its clock ran slow.
class AudioCaptureTimeline {
public:
    // Capture time this far ahead of the line means samples were lost; less is the jitter of the
    // server's timing reports.
    static constexpr double kLossSeconds = 0.05;

    // A timing report of the server: the stream's frame at `position` was captured at `capturedAt`.
    struct Report {
        std::int64_t position = 0;
        MediaTime capturedAt;
    };

    explicit AudioCaptureTimeline(int sampleRate) : m_sampleRate(sampleRate) {}

    // The presentation time of the next `frames` frames, which end at the stream's frame
    // `endPosition` and whose end reached us at `arrived`. The first delivery starts where the
    // report places it, or without one where its arrival does; each later one where the last
    // ended, unless the report places it further on.
    [[nodiscard]] MediaTime place(std::int64_t frames, std::int64_t endPosition, MediaTime arrived,
                                  const std::optional<Report>& report);

private:
    int m_sampleRate;
    std::optional<MediaTime> m_next; // where the last delivery ended
};

} // namespace kestrova::app
