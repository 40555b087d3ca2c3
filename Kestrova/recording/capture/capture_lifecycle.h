// The start, stop and event bookkeeping that every capture shares, whatever screen stream feeds
// its segment writer: the writer and the streams report into it from their own threads, and the
// capture's blocking start and stop wait on it.
#pragma once

#include "Kestrova/recording/recording_error.h"
#include "Kestrova/recording/writer/recording_sample_writer.h"
#include "Kestrova/recording/writer/thread_serial_queue.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace kestrova::app {

class CaptureLifecycle {
    struct Events;

public:
    static constexpr double kStartTimeoutSeconds = 20;
    static constexpr double kStopPauseSeconds = 0.2;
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
    // Points the writer's start, failure and finish reports at this lifecycle.
    void connectWriter(RecordingSampleWriter::Configuration& configuration) const;
    void setOnInterruption(std::function<void(const std::string&)> callback);

    // True for the first call only, and only while no stop was asked for.
    bool claimStart();
    // Blocks until the writer has started or failed to (at most kStartTimeoutSeconds).
    std::expected<void, RecordingFailure> waitForStart();

    // Fixes the stop time unless the stream already ended, lets frames on their way arrive,
    // stops the sources through `stopSources`, then finishes the writer and waits for its report
    // (at most kFinishTimeoutSeconds).
    std::expected<void, RecordingFailure> stop(const std::shared_ptr<RecordingSampleWriter>& writer, SerialQueue& queue,
                                               const std::function<void()>& stopSources);
    // The same, but callers that come while a stop runs share its outcome; a later call runs it again.
    std::expected<void, RecordingFailure> stopSharingOutcome(const std::shared_ptr<RecordingSampleWriter>& writer,
                                                             SerialQueue& queue, const std::function<void()>& stopSources);

    double elapsed() const;
    bool isFinished() const;

private:
    std::shared_ptr<Events> m_events;
};

} // namespace kestrova::app
