// The start, stop and event bookkeeping that every capture shares, whatever screen stream feeds
// its segment writer: the writer and the streams report into it from their own threads, and the
// capture's blocking start and stop wait on it.
#pragma once

#include "Kestrova/recording/recording_error.h"
#include "Kestrova/recording/recording_target.h"
#include "Kestrova/recording/writer/recording_audio_meter.h"
#include "Kestrova/recording/writer/recording_sample_writer.h"
#include "Kestrova/recording/writer/thread_serial_queue.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kestrova::app {

class CaptureLifecycle {
    struct Events;

public:
    static constexpr double kStartTimeoutSeconds = 20;
    static constexpr double kStopPauseSeconds = 0.2;
    // After the pause, how much longer sound that has not reached the stop time is waited for.
    static constexpr double kLateAudioSeconds = 1.0;
    static constexpr double kFinishTimeoutSeconds = 30;

    // What the streams' threads hold; it holds the events weakly, so late reports after the
    // capture is gone change nothing.
    class Reporter {
    public:
        // Passes `message` on to the user at most once, and never once a stop was asked for.
        void interrupt(const std::string& message) const;
        // The stream ended by itself: the segment ends here.
        void streamEnded(const std::string& message) const;

    private:
        friend class CaptureLifecycle;
        explicit Reporter(std::weak_ptr<Events> events) : m_events(std::move(events)) {}
        std::weak_ptr<Events> m_events;
    };

    CaptureLifecycle();

    Reporter reporter() const { return Reporter(m_events); }
    // What one capture's segment writer records.
    struct WriterPlan {
        std::filesystem::path file;
        RecordingSize size;
        std::int64_t framesPerSecond = 30;
        bool recordsSystemAudio = false;
        bool recordsMicrophone = false;
        std::shared_ptr<RecordingAudioMeter> meter;
        std::shared_ptr<ThreadSerialQueue> queue;
        std::filesystem::path ffmpeg;
    };
    // The segment writer into an ffmpeg sink, its start, failure and finish reports pointed at
    // this lifecycle.
    [[nodiscard]] std::expected<std::shared_ptr<RecordingSampleWriter>, RecordingFailure> makeWriter(const WriterPlan& plan) const;
    void setOnInterruption(std::function<void(const std::string&)> callback);

    // Runs `startScreen` for the first start only and never after a stop (the stream runs once),
    // then blocks until the writer has started or failed to (at most kStartTimeoutSeconds);
    // `started` runs once, after the first start that succeeds.
    [[nodiscard]] std::expected<void, RecordingFailure> start(const std::function<void()>& startScreen,
                                                const std::function<void()>& started);
    // Fixes the stop time unless the stream already ended, lets frames on their way arrive,
    // stops the sources through `stopSources` (never while `startScreen` runs), then finishes the
    // writer and waits for its report (at most kFinishTimeoutSeconds). Callers that come while a
    // stop runs share its outcome; a later call runs it again.
    [[nodiscard]] std::expected<void, RecordingFailure> stop(const std::shared_ptr<RecordingSampleWriter>& writer, SerialQueue& queue,
                                               const std::function<void()>& stopSources);

    double elapsed() const;
    bool isFinished() const;
    // The writer reported a failure, before or after its start.
    bool hasFailed() const;

private:
    void connectWriter(RecordingSampleWriter::Configuration& configuration) const;
    bool claimStart();
    [[nodiscard]] std::expected<void, RecordingFailure> waitForStart();
    [[nodiscard]] std::expected<void, RecordingFailure> stopOnce(const std::shared_ptr<RecordingSampleWriter>& writer, SerialQueue& queue,
                                                   const std::function<void()>& stopSources);

    std::shared_ptr<Events> m_events;
    std::mutex m_streamMutex; // the screen's start and the sources' stop, which may come from two threads
    std::atomic<bool> m_startReported = false;
};

} // namespace kestrova::app
