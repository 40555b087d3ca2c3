// What watches a running take: the desktop's events, the source check of window and app
// targets, the storage check while recording, the elapsed clock with the note of a held
// picture, and the one routine through which every interruption passes. GUI thread only.
#include "Kestrova/recording/recording_session.h"

#include "Kestrova/recording/recording_session_texts.h"

#include <algorithm>
#include <future>
#include <memory>

namespace kestrova::app {

namespace {

// 64 MiB (64 × 1024 × 1024 bytes). Less free space than this on the take folder's or the
// destination's volume interrupts the take as low disk space.
constexpr std::int64_t kMinimumFreeBytes = 67'108'864;
// Wait between source checks. A source counts as lost only after two misses in a row, so about two
// seconds after it goes.
constexpr double kSourceCheckSeconds = 1;
// Elapsed time and audio levels refresh about five times a second.
constexpr double kClockTickSeconds = 0.2;

// A storage answer judged while recording; a read that did not finish never interrupts.
std::optional<RecordingError::Code> recordingVerdict(const RecordingStorageStatus& status,
                                                     const std::optional<std::uint64_t>& recordedVolume)
{
    // Verdicts: unavailable storage gives destinationUnavailable; a volume id different from the
    // recorded one also gives destinationUnavailable; fewer bytes than the minimum gives
    // lowDiskSpace; no available answer gives nothing.
    if (status.isUnavailable())
        return RecordingError::Code::destinationUnavailable;
    const auto* available = status.ifAvailable();
    if (!available)
        return std::nullopt;
    if (recordedVolume && *recordedVolume != available->volumeID)
        return RecordingError::Code::destinationUnavailable;
    if (available->bytes < kMinimumFreeBytes)
        return RecordingError::Code::lowDiskSpace;
    return std::nullopt;
}

} // namespace

void RecordingSession::installMonitors()
{
    // Repeat calls do nothing until stopMonitoring clears the flag.
    if (m_monitorsInstalled)
        return;
    m_monitorsInstalled = true;
    const std::optional<RecordingTarget>& target = m_state.target;
    // Only window and app targets get the polling source check; the display watch below covers
    // displays.
    if (target && (target->mode == RecordingMode::window || target->mode == RecordingMode::app)) {
        auto task = std::make_shared<Task>();
        m_sourceMonitorTask = task;
        checkSourceAfterPause(task, *target, false);
    }
    const auto& events = m_effects.systemEvents;
    if (!events)
        return;
    // Each watch handle is kept in m_watches until stopMonitoring releases them. The callbacks
    // hold the session weakly, so they do nothing once it is gone.
    m_watches.push_back(events->watchSleep(weakly([](RecordingSession& self) { self.handleSleep(); })));
    // The exit watch is installed only when the target names an application PID.
    if (target && target->applicationPID) {
        m_watches.push_back(events->watchProcessExit(*target->applicationPID, [weak = std::weak_ptr(m_self)](pid_t pid) {
            if (auto self = weak.lock())
                (*self)->handleAppQuit(pid);
        }));
    }
    m_watches.push_back(events->watchMicrophoneRemoval([weak = std::weak_ptr(m_self)](const std::string& uniqueID) {
        if (auto self = weak.lock())
            (*self)->handleMicrophoneLost(uniqueID);
    }));
    m_watches.push_back(
        events->watchDisplays([weak = std::weak_ptr(m_self)](const std::vector<std::uint32_t>& displayIDs) {
            if (auto self = weak.lock())
                (*self)->handleDisplayLost(displayIDs);
        }));
}

void RecordingSession::stopMonitoring()
{
    // Cancelling first makes any pending callback of these chains see cancelled; then the refs are
    // dropped.
    for (TaskRef* task : {&m_storageMonitorTask, &m_sourceMonitorTask}) {
        if (*task)
            (*task)->cancel();
        task->reset();
    }
    // A watch may be released from inside its own callback.
    auto watches = std::exchange(m_watches, {});
    watches.clear();
    // Clearing the flag lets the next take install its monitors again.
    m_monitorsInstalled = false;
}

void RecordingSession::checkSourceAfterPause(const TaskRef& task, const RecordingTarget& target, bool missedOnce)
{
    after(task, kSourceCheckSeconds, [this, task, target, missedOnce] {
        if (!isTakeRunning())
            return;
        using Answer = Result<bool>;
        offMain<Answer>(
            [check = m_effects.sourceAvailability, target,
             excluded = m_excludedWindowIDs ? m_excludedWindowIDs() : std::set<std::uint32_t>{}] {
                return check ? check(target, excluded) : Answer(true);
            },
            [this, task, target, missedOnce](Answer available) {
                // Rechecked because the answer arrives later, from off the main thread.
                if (task->cancelled || !isTakeRunning())
                    return;
                // A failed check counts as found: it never interrupts and restarts the count.
                if (!available || *available)
                    return checkSourceAfterPause(task, target, false);
                // Trace: a first miss schedules again with missedOnce true, and a second miss in a
                // row calls handleSourceLost. A found source or a failed check in between resets
                // the count to false.
                if (missedOnce)
                    return handleSourceLost();
                checkSourceAfterPause(task, target, true);
            });
    });
}

void RecordingSession::startClock()
{
    // Each clock start also restarts the storage monitor against the current capture and files.
    startStorageMonitor();
    // The previous task is cancelled so that two tick chains never run at once.
    if (m_clockTask)
        m_clockTask->cancel();
    m_clockTask = std::make_shared<Task>();
    clockTick(m_clockTask);
}

void RecordingSession::clockTick(const TaskRef& task)
{
    // The chain ends once the phase is no longer recording; only startClock begins a new one.
    if (task->cancelled || m_state.phase != RecordingPhase::recording)
        return;
    // For example, 12.0 seconds in m_completedDuration plus 3.4 from the running capture shows
    // 15.4.
    assign(&RecordingSessionState::elapsed, m_completedDuration + (m_capture ? m_capture->elapsed() : 0.0));
    RecordingAudioLevels levels;
    if (m_capture) {
        if (auto meter = m_capture->meter())
            levels = meter->readLevels();
    }
    // Levels fall back to their defaults whenever there is no capture or meter.
    assign(&RecordingSessionState::audioLevels, levels);
    noteHeldPictureWhileRecording();
    after(task, kClockTickSeconds, [this, task] { clockTick(task); });
}

void RecordingSession::noteHeldPictureWhileRecording()
{
    // Runs at most once per take, because showsStillPicture stays set once it is set.
    if (!m_capture || !m_files || m_files->showsStillPicture || !m_capture->couldNotKeepUp())
        return;
    // Set before the write, so every copy of the take made meanwhile carries it.
    m_files->showsStillPicture = true;
    // The promise is fulfilled after the manifest write, even when the write fails;
    // heldPictureNoteWait blocks on its shared future.
    auto written = std::make_shared<std::promise<void>>();
    m_heldPictureNoted = written->get_future().share();
    offMain<Result<void>>(
        [take = *m_files, written] {
            auto result = take.writeManifest(take.startedSegments);
            written->set_value();
            return result;
        },
        [this](Result<void> noted) { keepHeldPicture(std::optional(std::move(noted))); });
}

std::function<void()> RecordingSession::heldPictureNoteWait() const
{
    // If no note was started, the future is invalid and the wait returns at once.
    return [noted = m_heldPictureNoted] {
        if (noted.valid())
            noted.wait();
    };
}

void RecordingSession::startStorageMonitor()
{
    if (m_storageMonitorTask)
        m_storageMonitorTask->cancel();
    m_storageMonitorTask.reset();
    // Without files or a capture, no storage monitor runs.
    if (!m_files || !m_capture)
        return;
    m_storageMonitorTask = std::make_shared<Task>();
    // Generation, weak capture and folder are captured so that a chain from an older take stops
    // itself through storageMonitorHolds.
    checkStorageAfterPause(m_storageMonitorTask, m_sessionID, m_capture, m_files->directory);
}

bool RecordingSession::storageMonitorHolds(std::uint64_t generation,
                                           const std::weak_ptr<RecordingCaptureControlling>& capture,
                                           const std::filesystem::path& takeFolder) const
{
    const auto running = capture.lock();
    // The chain holds only while the capture is still alive and is the current one, the phase is
    // recording, and both the session id and the take folder match.
    return running && m_state.phase == RecordingPhase::recording && generation == m_sessionID && m_capture == running
           && m_files && m_files->directory == takeFolder;
}

void RecordingSession::checkStorageAfterPause(const TaskRef& task, std::uint64_t generation,
                                              std::weak_ptr<RecordingCaptureControlling> capture,
                                              std::filesystem::path takeFolder)
{
    after(task, m_effects.storageInterval, [this, task, generation, capture, takeFolder] {
        if (!storageMonitorHolds(generation, capture, takeFolder))
            return;
        // The take folder is checked against m_storageVolumeID, then the destination's parent
        // against m_destinationVolumeID. Either verdict interrupts, and the next round is
        // scheduled only when both pass.
        storageCheck(takeFolder, false, [this, task, generation, capture, takeFolder](RecordingStorageStatus status) {
            if (task->cancelled || !storageMonitorHolds(generation, capture, takeFolder))
                return;
            if (auto verdict = recordingVerdict(status, m_storageVolumeID))
                return handleInterruption(RecordingError::of(*verdict).errorDescription(), false);
            storageCheck(m_files->destination.parent_path(), false,
                         [this, task, generation, capture, takeFolder](RecordingStorageStatus status) {
                             if (task->cancelled || !storageMonitorHolds(generation, capture, takeFolder))
                                 return;
                             if (auto verdict = recordingVerdict(status, m_destinationVolumeID))
                                 return handleInterruption(RecordingError::of(*verdict).errorDescription(), false);
                             checkStorageAfterPause(task, generation, capture, takeFolder);
                         });
        });
    });
}

void RecordingSession::handleInterruption(const std::string& message, bool clearTarget)
{
    // interruptionMove picks the outcome from guardInputs; ignore returns before any message is
    // set.
    const RecordingInterruptionMove move = interruptionMove(guardInputs());
    if (move == RecordingInterruptionMove::ignore)
        return;
    // Only the first message is kept, so a later interruption still shows the first cause.
    if (!m_interruptionMessage)
        m_interruptionMessage = message;
    setErrorMessage(*m_interruptionMessage);
    if (move == RecordingInterruptionMove::cancelCountdown) {
        // While counting down, the take is cancelled outright. The message gets a prefix, and also
        // the choose-again suffix when the target is cleared. Target and output size are cleared
        // only when clearTarget is set.
        setErrorMessage(std::string(kCancelledBeforeCapturePrefix) + message
                        + (clearTarget ? std::string(kChooseSourceAgainSuffix) : std::string()));
        resetToIdle();
        if (clearTarget) {
            assign(&RecordingSessionState::target, std::optional<RecordingTarget>());
            assign(&RecordingSessionState::outputSize, std::optional<RecordingSize>());
        }
        return;
    }
    // Other moves mark the stop as requested. A finish also posts stop to the main loop instead of
    // calling it from inside this handler, and does nothing if the session is gone.
    m_stopRequested = true;
    if (move == RecordingInterruptionMove::finish)
        m_effects.postToMain(weakly([](RecordingSession& self) { self.stop(); }));
}

void RecordingSession::handleSleep()
{
    handleInterruption(std::string(kComputerSleepingMessage), false);
}

void RecordingSession::handleAppQuit(std::optional<pid_t> pid)
{
    const std::optional<RecordingTarget>& target = m_state.target;
    // Only the exit of the target's own application PID interrupts.
    if (!pid || !target || !target->applicationPID || *target->applicationPID != *pid)
        return;
    handleInterruption(std::string(kSelectedAppQuitMessage), true);
}

void RecordingSession::handleMicrophoneLost(std::optional<std::string> uniqueID)
{
    const auto& active = m_state.activePreferences;
    // Only the loss of the microphone named in the active preferences interrupts.
    if (!uniqueID || !active || !active->microphoneID || *active->microphoneID != *uniqueID)
        return;
    handleInterruption(std::string(kMicrophoneDisconnectedMessage), false);
}

void RecordingSession::handleDisplayLost(const std::vector<std::uint32_t>& displayIDs)
{
    const std::optional<RecordingTarget>& target = m_state.target;
    // Returns when the target's display is in the list, so the list is read as the displays still
    // present.
    if (!target || std::ranges::find(displayIDs, target->displayID) != displayIDs.end())
        return;
    handleInterruption(std::string(kDisplayDisconnectedMessage), true);
}

void RecordingSession::handleSourceLost()
{
    handleInterruption(std::string(kSourceGoneMessage), true);
}

} // namespace kestrova::app
