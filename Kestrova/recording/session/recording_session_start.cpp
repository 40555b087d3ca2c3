// Record with its countdown and microphone question, abandoning a countdown, and Pause and
// Resume. GUI thread only; every wait ends in a continuation that re-reads the session.
#include "Kestrova/recording/recording_session.h"

#include "Kestrova/recording/recording_session_texts.h"

namespace kestrova::app {

namespace {

// What the log keeps of a failure: a system error with the call that failed, which for a
// refused folder names the folder and the reason the user's sentence leaves out.
std::string failureLogText(const RecordingFailure& failure)
{
    // A system error's own message keeps the failed call and folder for the log. Any other failure
    // uses the sentence the user is shown.
    if (const auto* error = std::get_if<base::SysError>(&failure))
        return error->message();
    return describeRecordingFailure(failure);
}

} // namespace

void RecordingSession::start()
{
    if (!mayStart(guardInputs()))
        return;
    // The preferences are copied and normalized once. The copy becomes activePreferences, which
    // every later segment of the take uses, so edits made during a take do not reach it.
    RecordingPreferences snapshot = m_state.preferences;
    snapshot.normalize();
    assign(&RecordingSessionState::activePreferences, std::optional(snapshot));

    setErrorMessage(std::nullopt);
    assign(&RecordingSessionState::savedURL, std::optional<std::filesystem::path>());
    assign(&RecordingSessionState::recoverySummary, std::optional<std::string>());
    assign(&RecordingSessionState::recoveryDirectory, std::optional<std::filesystem::path>());
    // Every per-take value is reset before the generation advances, so nothing from the previous
    // take leaks into this one.
    m_files.reset();
    m_stopRequested = false;
    m_completedDuration = 0;
    assign(&RecordingSessionState::elapsed, 0.0);
    m_segmentIndex = 0;
    assign(&RecordingSessionState::outputSize, std::optional<RecordingSize>());
    assign(&RecordingSessionState::needsStopRetry, false);
    m_storageVolumeID.reset();
    m_destinationVolumeID.reset();
    m_interruptionMessage.reset();

    // Advancing the generation makes every continuation captured by an earlier Record or reset
    // stop at its own check.
    const std::uint64_t generation = ++m_sessionID;
    // The seconds first, so nobody sees a countdown at 0.
    assign(&RecordingSessionState::countdownRemaining, snapshot.countdown);
    assign(&RecordingSessionState::phase, RecordingPhase::countdown);
    // The permission flag is set only when a microphone was chosen.
    assign(&RecordingSessionState::waitingForMicrophonePermission, snapshot.microphoneID.has_value());
    installMonitors();

    // A task left by an earlier Record ends by itself: its generation no longer holds.
    auto task = std::make_shared<Task>();
    m_startTask = task;
    // The start task is posted to the main thread rather than run inline.
    m_effects.postToMain(weakly([task, snapshot, generation](RecordingSession& self) {
        self.runStartTask(task, snapshot, generation);
    }));
}

void RecordingSession::runStartTask(const TaskRef& task, const RecordingPreferences& snapshot, std::uint64_t generation)
{
    // A cancelled task cancels the start, but only if its generation is still current.
    if (task->cancelled) {
        cancelStart(generation);
        return;
    }
    if (!snapshot.microphoneID) {
        countDown(task, snapshot, generation);
        return;
    }
    // A microphone that is gone fails the take before permission is asked. A start already
    // replaced by a newer one fails nothing.
    if (!m_effects.microphoneAvailable || !m_effects.microphoneAvailable(*snapshot.microphoneID)) {
        if (generation == m_sessionID)
            failTake(RecordingError::of(RecordingError::Code::missingMicrophone).errorDescription());
        return;
    }
    // The answer may come later, so it checks in turn that the session still exists, that the
    // generation still holds and that the task was not cancelled.
    auto answered = [weak = std::weak_ptr(m_self), task, snapshot, generation](bool granted) {
        auto self = weak.lock();
        if (!self)
            return;
        RecordingSession& session = **self;
        if (generation != session.m_sessionID)
            return;
        if (task->cancelled) {
            session.cancelStart(generation);
            return;
        }
        session.assign(&RecordingSessionState::waitingForMicrophonePermission, false);
        if (!granted) {
            session.fail(std::string(kMicrophoneAccessOffMessage), RecordingSettingsRemedy::microphone);
            return;
        }
        session.countDown(task, snapshot, generation);
    };
    // Without an access callback, access counts as granted and the countdown begins at once.
    if (m_effects.microphoneAccess)
        m_effects.microphoneAccess(std::move(answered));
    else
        answered(true);
}

void RecordingSession::countDown(const TaskRef& task, const RecordingPreferences& snapshot, std::uint64_t generation)
{
    // For example, a countdown of 3 makes three one-second waits, each lowering the count by 1,
    // and then starts. A countdown of 0 starts at once.
    if (m_state.countdownRemaining >= 1) {
        after(task, 1.0, [this, task, snapshot, generation] {
            if (generation != m_sessionID)
                return;
            assign(&RecordingSessionState::countdownRemaining, m_state.countdownRemaining - 1);
            countDown(task, snapshot, generation);
        });
        return;
    }
    assign(&RecordingSessionState::phase, RecordingPhase::starting);
    // Only the generation travels to finishStart. The outcome of beginSegment decides the next
    // phase.
    beginSegment(snapshot, task, [this, generation](SegmentResult result) { finishStart(generation, result); });
}

void RecordingSession::finishStart(std::uint64_t generation, const SegmentResult& result)
{
    if (!result) {
        // An empty error means cancelled or replaced. cancelStart applies its own generation
        // check, and a real failure is reported only while still current.
        if (!result.error()) {
            cancelStart(generation);
        } else if (generation == m_sessionID) {
            m_logger.error("recording could not start: %{public}s", failureLogText(*result.error()));
            failTake(recordingErrorMessage(*result.error()));
        }
        return;
    }
    if (generation != m_sessionID)
        return;
    // The capture runs. A Stop remembered during the start is carried out now that there is a
    // segment to save.
    if (*result) {
        assign(&RecordingSessionState::phase, RecordingPhase::recording);
        startClock();
        if (m_stopRequested)
            stop();
        return;
    }
    // A Stop came before the capture; a take folder made meanwhile stays listed.
    stopMonitoring();
    assign(&RecordingSessionState::activePreferences, std::optional<RecordingPreferences>());
    assign(&RecordingSessionState::phase, RecordingPhase::idle);
}

void RecordingSession::cancelStart(std::uint64_t generation)
{
    if (generation != m_sessionID)
        return;
    assign(&RecordingSessionState::waitingForMicrophonePermission, false);
    stopMonitoring();
    assign(&RecordingSessionState::phase, RecordingPhase::idle);
    assign(&RecordingSessionState::activePreferences, std::optional<RecordingPreferences>());
}

void RecordingSession::resetToIdle()
{
    // Resetting acts only during the countdown and only before any capture exists. From other
    // phases it does nothing.
    if (m_state.phase != RecordingPhase::countdown || m_capture)
        return;
    if (m_startTask)
        m_startTask->cancel();
    m_startTask.reset();
    // Advancing the generation makes pending countdown steps, permission answers and segment
    // continuations of this start do nothing.
    ++m_sessionID;
    stopMonitoring();
    assign(&RecordingSessionState::waitingForMicrophonePermission, false);
    assign(&RecordingSessionState::countdownRemaining, std::int64_t{0});
    assign(&RecordingSessionState::activePreferences, std::optional<RecordingPreferences>());
    assign(&RecordingSessionState::phase, RecordingPhase::idle);
}

void RecordingSession::pause()
{
    if (!mayPause(guardInputs()))
        return;
    assign(&RecordingSessionState::phase, RecordingPhase::pausing);
    // The storage monitor is cancelled at once. The clock is cancelled only once the stop
    // succeeds, after the capture's time has been added.
    if (m_storageMonitorTask)
        m_storageMonitorTask->cancel();
    std::shared_ptr<RecordingCaptureControlling> capture = m_capture;
    stopCapture(capture, [this, capture](Result<void> stopped) {
        if (!stopped) {
            failTake(recordingErrorMessage(stopped.error()));
            return;
        }
        // Each stopped capture's time is added, so elapsed is the sum of all segments recorded so
        // far.
        m_completedDuration += capture->elapsed();
        assign(&RecordingSessionState::elapsed, m_completedDuration);
        dropCapture();
        if (m_clockTask)
            m_clockTask->cancel();
        assign(&RecordingSessionState::audioLevels, RecordingAudioLevels{});
        assign(&RecordingSessionState::phase, RecordingPhase::paused);
        // A Stop that came during pausing is carried out now, saving the segments recorded.
        if (m_stopRequested)
            stop();
    });
}

void RecordingSession::resume()
{
    if (!mayResume(guardInputs()))
        return;
    assign(&RecordingSessionState::phase, RecordingPhase::resuming);
    // Resuming reuses the take's active preferences and has no task, so only the generation and a
    // remembered Stop can end it early.
    beginSegment(*m_state.activePreferences, nullptr, [this](SegmentResult result) {
        if (!result) {
            // An empty error means the session was replaced, and nothing is reported.
            if (result.error()) {
                m_logger.error("recording could not resume: %{public}s", failureLogText(*result.error()));
                failTake(recordingErrorMessage(*result.error()));
            }
            return;
        }
        if (*result) {
            assign(&RecordingSessionState::phase, RecordingPhase::recording);
            startClock();
            if (m_stopRequested)
                stop();
            return;
        }
        // A Stop came while resuming: no new segment; save what was recorded.
        assign(&RecordingSessionState::phase, RecordingPhase::paused);
        stop();
    });
}

} // namespace kestrova::app
