// The system and microphone levels of one capture: the root mean square of each audio buffer
// on a linear scale from 0 to 1, and when it was measured.
#pragma once

#include "Kestrova/recording/recording_session_state.h"
#include "Kestrova/recording/writer/sample_buffer.h"

#include <functional>
#include <mutex>

namespace kestrova::app {

// Written on the capture's sample queue, read on the main thread; the lock guards only the
// stores and loads. One meter per capture, so a new capture starts silent.
class RecordingAudioMeter {
public:
    using Uptime = std::function<double()>; // seconds of system uptime

    RecordingAudioMeter(); // the monotonic clock
    explicit RecordingAudioMeter(Uptime uptime);

    // Stores the level of an audio or microphone buffer; screen buffers, other types and
    // invalid buffers change nothing.
    void streamDidOutputSampleBuffer(const SampleBuffer& buffer, StreamOutputType type);

    // 0 for a format it cannot measure. At most 4096 samples per block are read; nothing is
    // allocated.
    static double level(const SampleBuffer& buffer);

    // Each level as stored, or 0 when it is 0.5 s old or older.
    RecordingAudioLevels readLevels() const;

    static constexpr double kFreshSeconds = 0.5;
    static constexpr std::size_t kSamplesPerBlock = 4096;

private:
    Uptime m_uptime;
    mutable std::mutex m_lock;
    RecordingAudioLevels m_levels;
    double m_systemTime = 0;
    double m_microphoneTime = 0;
};

// Seconds of the monotonic clock, the uptime that meters and captures compare.
double systemUptimeSeconds();

} // namespace kestrova::app
