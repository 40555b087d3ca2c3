/*
 * Keeps one capture's shared event record behind a mutex and condition variable. The writer's
 * start, failure and finish callbacks and the stream's Reporter write into it from their own
 * threads, while start and stop block on it with timeouts. Reporters and writer callbacks hold the
 * record only weakly, so reports that come after the lifecycle is gone are dropped. start claims
 * the single screen start under the stream mutex, then waits for the writer's answer. stop fixes a
 * stop time, gives late frames and audio a bounded wait, stops the sources and waits for the
 * writer's finish report; concurrent stops share one run's outcome through a generation counter.
 */
#include "Kestrova/recording/capture/capture_lifecycle.h"

#include "Kestrova/recording/capture/x11_screen_stream.h"
#include "Kestrova/recording/writer/ffmpeg_segment_sink.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrova::app {

// Every field is guarded by `mutex`, and each writer of a field notifies `changed` so that waiters
// re-check their predicates. It lives in a shared_ptr so that reporters and writer callbacks can
// hold it weakly.
struct CaptureLifecycle::Events {
    std::mutex mutex;
    std::condition_variable changed;
    // Set by the writer's onStarted. Its presence is what waitForStart counts as success.
    std::optional<MediaTime> startTime;
    std::optional<MediaTime> stopTime;
    // Set only while no startTime exists, and only for the first cause. A failure after a
    // successful start therefore never turns that start into an error.
    std::optional<RecordingFailure> startFailure;
    bool writerFailed = false;
    std::optional<RecordingSampleWriter::FinishResult> finished;
    bool streamStopped = false;
    bool streamEndedUnexpectedly = false;
    std::optional<MediaTime> streamEndTime;
    // Set by stop and stopOnce. Once it is set, interrupts are dropped and claimStart refuses to
    // run the screen.
    bool stopping = false;
    bool startRequested = false;
    bool interruptionDelivered = false;
    // The stop in progress, shared by concurrent callers.
    bool stopRunning = false;
    // Bumped when a stop run ends. Callers waiting in stop compare it with the value they saw,
    // then read stopOutcome.
    std::uint64_t stopGeneration = 0;
    std::expected<void, RecordingFailure> stopOutcome;
    std::function<void(const std::string&)> onInterruption;

    // The callback is copied under the lock and called outside it, so a callback that calls back
    // into the lifecycle does not block on `mutex`.
    void interrupt(const std::string& message)
    {
        std::function<void(const std::string&)> callback;
        {
            std::lock_guard lock(mutex);
            if (stopping || interruptionDelivered) return;
            interruptionDelivered = true;
            callback = onInterruption;
        }
        if (callback) callback(message);
    }

    void streamEnded(const std::string& message)
    {
        {
            std::lock_guard lock(mutex);
            // A second end report is ignored, so streamEndTime keeps the first end.
            if (streamEndedUnexpectedly) return;
            streamEndTime = X11ScreenStream::now();
            streamEndedUnexpectedly = true;
            streamStopped = true;
            // If the stream dies before the writer started, the pending start fails with the
            // stream's message instead of waiting out its timeout.
            if (!startTime && !startFailure)
                startFailure = RecordingServiceError{RecordingServiceError::Kind::other, message};
            changed.notify_all();
        }
        // Called after the lock is released, because interrupt takes the same mutex.
        interrupt(message);
    }

    // Waits for `done` under the lock; false when the time ran out.
    template <typename Done>
    bool wait(double seconds, Done done)
    {
        std::unique_lock lock(mutex);
        // A wait_for with a predicate tests it before sleeping and after every wake-up, so an
        // event already recorded returns true at once.
        return changed.wait_for(lock, std::chrono::duration<double>(seconds), done);
    }
};

void CaptureLifecycle::Reporter::interrupt(const std::string& message) const
{
    // Once the lifecycle is destroyed, lock() yields nothing and the report is dropped.
    if (auto e = m_events.lock()) e->interrupt(message);
}

void CaptureLifecycle::Reporter::streamEnded(const std::string& message) const
{
    if (auto e = m_events.lock()) e->streamEnded(message);
}

namespace {

// Asks the writer on its queue; a queue that does not answer by the deadline counts as no.
bool audioReachesStop(SerialQueue& queue, const std::shared_ptr<RecordingSampleWriter>& writer,
                      std::chrono::steady_clock::time_point deadline)
{
    // The promise is shared with the posted task, so it stays alive when the deadline passes first
    // and the task answers later.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> reached = answer->get_future();
    queue.post([writer, answer] { answer->set_value(writer->audioReachesStop()); });
    // Because && short-circuits, get() runs only on a ready future.
    return reached.wait_until(deadline) == std::future_status::ready && reached.get();
}

} // namespace

CaptureLifecycle::CaptureLifecycle() : m_events(std::make_shared<Events>()) {}

std::expected<std::shared_ptr<RecordingSampleWriter>, RecordingFailure> CaptureLifecycle::makeWriter(const WriterPlan& plan) const
{
    RecordingSampleWriter::Configuration configuration;
    configuration.file = plan.file;
    configuration.audioMeter = plan.meter;
    configuration.recordsSystemAudio = plan.recordsSystemAudio;
    configuration.recordsMicrophone = plan.recordsMicrophone;
    configuration.queue = plan.queue;
    configuration.width = plan.size.width;
    configuration.height = plan.size.height;
    // The callbacks are attached before the writer is made, so every report it can send points at
    // this lifecycle's events.
    connectWriter(configuration);
    auto writer = RecordingSampleWriter::make(configuration,
                                              FfmpegSegmentSink::factory({plan.ffmpeg}));
    if (!writer) return std::unexpected(writer.error());
    (*writer)->setSelectsVideoCadence(plan.framesPerSecond == 60);
    return *writer;
}

void CaptureLifecycle::connectWriter(RecordingSampleWriter::Configuration& configuration) const
{
    std::weak_ptr<Events> events = m_events;
    configuration.onStarted = [events](const MediaTime& epoch) {
        if (auto e = events.lock()) {
            std::lock_guard lock(e->mutex);
            e->startTime = epoch;
            e->changed.notify_all();
        }
    };
    configuration.onFailure = [events](const RecordingFailure& failure) {
        auto e = events.lock();
        if (!e) return;
        {
            std::lock_guard lock(e->mutex);
            // A failure before the start answers waitForStart. A failure after it only sets
            // writerFailed and interrupts.
            if (!e->startTime && !e->startFailure) e->startFailure = failure;
            e->writerFailed = true;
            e->changed.notify_all();
        }
        // Called outside the lock, since interrupt locks the same mutex.
        e->interrupt(recordingErrorMessage(failure));
    };
    configuration.onFinished = [events](const RecordingSampleWriter::FinishResult& result) {
        if (auto e = events.lock()) {
            std::lock_guard lock(e->mutex);
            e->finished = result;
            // A writer that finished before it started never will.
            if (!e->startTime && !e->startFailure) e->startFailure = RecordingError::of(RecordingError::Code::noVideo);
            e->changed.notify_all();
        }
    };
}

void CaptureLifecycle::setOnInterruption(std::function<void(const std::string&)> callback)
{
    std::lock_guard lock(m_events->mutex);
    m_events->onInterruption = std::move(callback);
}

bool CaptureLifecycle::claimStart()
{
    std::lock_guard lock(m_events->mutex);
    // startRequested is set even when the answer is no. So once any start was claimed, or a stop
    // was asked for, no later call runs the screen.
    const bool first = !m_events->startRequested && !m_events->stopping;
    m_events->startRequested = true;
    return first;
}

std::expected<void, RecordingFailure> CaptureLifecycle::waitForStart()
{
    // Either outcome ends the wait. If kStartTimeoutSeconds pass with neither, the result is
    // timedOut, even though the writer may still start afterwards.
    const bool answered = m_events->wait(kStartTimeoutSeconds, [&] { return m_events->startTime || m_events->startFailure; });
    if (!answered) return std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::timedOut)));
    std::lock_guard lock(m_events->mutex);
    // The predicate held and neither field is ever cleared, so without a startTime a startFailure
    // is present.
    if (!m_events->startTime) return std::unexpected(*m_events->startFailure);
    return {};
}

std::expected<void, RecordingFailure> CaptureLifecycle::start(const std::function<void()>& startScreen,
                                                              const std::function<void()>& started)
{
    {
        std::lock_guard streamLock(m_streamMutex);
        // The stream mutex keeps startScreen from overlapping a stopSources running on another
        // thread.
        if (claimStart()) startScreen();
    }
    if (auto waited = waitForStart(); !waited) return waited;
    // exchange lets only the first successful start run `started`, even when several callers
    // return together.
    if (!m_startReported.exchange(true)) started();
    return {};
}

std::expected<void, RecordingFailure> CaptureLifecycle::stopOnce(const std::shared_ptr<RecordingSampleWriter>& writer,
                                                                 SerialQueue& queue,
                                                                 const std::function<void()>& stopSources)
{
    std::optional<MediaTime> stopTime;
    {
        std::lock_guard lock(m_events->mutex);
        m_events->stopping = true;
        // If the stream already ended by itself, no stop time is fixed and the writer is not asked
        // to stop. It is finished at streamEndTime instead.
        if (!m_events->stopTime && !m_events->streamEndedUnexpectedly) {
            m_events->stopTime = X11ScreenStream::now();
            stopTime = m_events->stopTime;
        }
    }
    if (stopTime) {
        // requestStop runs on the writer's queue, not on this thread.
        queue.post([writer, time = *stopTime] { writer->requestStop(time); });
        // Frames already on their way still count. Sound runs late on a busy machine (a sound
        // server's buffers), so it gets a little longer to reach the stop time before finish
        // judges it to have ended early.
        std::this_thread::sleep_for(std::chrono::duration<double>(kStopPauseSeconds));
        // One deadline covers every poll. With kLateAudioSeconds 1.0, the writer is asked about
        // every 20 ms, plus its queue's answer time, until a second has passed; the sources are
        // stopped either way.
        const auto deadline = std::chrono::steady_clock::now()
                              + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(kLateAudioSeconds));
        while (!audioReachesStop(queue, writer, deadline) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stopSources();
    bool endedWithStream = false;
    std::optional<MediaTime> streamEnd;
    {
        std::lock_guard lock(m_events->mutex);
        // streamStopped is set on both paths, so isFinished can turn true once the writer reports.
        m_events->streamStopped = true;
        endedWithStream = m_events->streamEndedUnexpectedly;
        if (endedWithStream) streamEnd = m_events->streamEndTime.value_or(MediaTime::invalid());
    }
    // The writer ignores a second finish; a retry only waits for the report again.
    queue.post([writer, endedWithStream, streamEnd] { writer->finish(endedWithStream, streamEnd); });
    // A timeout returns timedOut without waiting further; the writer's report may still arrive and
    // set `finished` later.
    if (!m_events->wait(kFinishTimeoutSeconds, [&] { return m_events->finished.has_value(); }))
        return std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::timedOut)));
    std::lock_guard lock(m_events->mutex);
    // `finished` holds the writer's expected result; an error becomes this stop's failure.
    if (!*m_events->finished) return std::unexpected(m_events->finished->error());
    return {};
}

std::expected<void, RecordingFailure> CaptureLifecycle::stop(const std::shared_ptr<RecordingSampleWriter>& writer,
                                                             SerialQueue& queue, const std::function<void()>& stopSources)
{
    std::unique_lock lock(m_events->mutex);
    // Set before checking for a run in progress, so interrupts are dropped from this point on.
    m_events->stopping = true;
    if (m_events->stopRunning) {
        const std::uint64_t generation = m_events->stopGeneration;
        // Waits with no timeout until the running stop bumps the generation, then returns that
        // run's outcome, read under the lock it was written under.
        m_events->changed.wait(lock, [&] { return m_events->stopGeneration != generation; });
        return m_events->stopOutcome;
    }
    m_events->stopRunning = true;
    // The lock is released for the long run so that reporters and writer callbacks can record
    // events meanwhile.
    lock.unlock();
    // stopSources is wrapped in the stream mutex so it never overlaps startScreen in start.
    auto outcome = stopOnce(writer, queue, [&] {
        std::lock_guard streamLock(m_streamMutex);
        stopSources();
    });
    lock.lock();
    m_events->stopRunning = false;
    ++m_events->stopGeneration;
    m_events->stopOutcome = outcome;
    m_events->changed.notify_all();
    return outcome;
}

double CaptureLifecycle::elapsed() const
{
    std::lock_guard lock(m_events->mutex);
    // After a successful finish, the writer's reported value is the answer. A failed finish falls
    // through to the clock.
    if (m_events->finished && *m_events->finished) return **m_events->finished;
    if (!m_events->startTime) return 0;
    // The end is the fixed stop time, else the stream's own end, else now. E.g. a start at 10.0 s
    // and a stop at 12.5 s give 2.5.
    const MediaTime end = m_events->stopTime ? *m_events->stopTime
                          : m_events->streamEndTime ? *m_events->streamEndTime : X11ScreenStream::now();
    const double seconds = (end - *m_events->startTime).seconds();
    // NaN, infinite or negative spans read as 0.
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

bool CaptureLifecycle::isFinished() const
{
    std::lock_guard lock(m_events->mutex);
    // Both are needed: the sources stopped and the writer's finish report received.
    return m_events->streamStopped && m_events->finished.has_value();
}

bool CaptureLifecycle::hasFailed() const
{
    std::lock_guard lock(m_events->mutex);
    return m_events->writerFailed;
}

} // namespace kestrova::app
