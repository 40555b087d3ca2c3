// The one object that drives screen recording: it holds the published state, decides with
// the guards which operations may run, and announces every change to its observers. The
// recording windows drive it through RecordingSessionControlling. GUI thread only: every
// operation, every effect's completion and every observer call run there.
#pragma once

#include "Kestrova/recording/recording_guards.h"
#include "Kestrova/recording/recording_session_controlling.h"
#include "Kestrova/recording/recording_session_effects.h"
#include "Kestrova/recording/recording_session_state.h"

#include "kestrova_base/log/logger.h"
#include "kestrova_base/threads/owned_thread.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::presets {
class PreferenceSource;
}

namespace kestrova::app {

class RecordingSession final : public RecordingSessionControlling {
public:
    using QuitReply = std::function<void(bool quit)>;

    // `initial` carries what was loaded at start-up (see loadInitialState).
    RecordingSession(RecordingSessionEffects effects, RecordingSessionState initial,
                     base::Logger logger = base::categoryLogger(base::LogCategory::recording));
    // Waits for the work still running on the session's threads (a capture's stop, a join).
    ~RecordingSession() override;

    // The preferences and the two persisted lists: stored unfinished takes that are not
    // provably published, then the root's unfinished takes not listed yet (not stored back).
    // Blocking; reads the take folders.
    static RecordingSessionState loadInitialState(const presets::PreferenceSource& store,
                                                  const std::filesystem::path& recordingRoot);
    // The application's session: the live capture, join, storage probe and sound server,
    // preferences and lists read from the user's store (blocking: reads the take folders).
    static std::unique_ptr<RecordingSession> makeDefault(RecordingSessionServices services);
    // False only for a take folder directly in the root that can be locked and is published.
    static bool shouldKeepUnfinishedTake(const std::filesystem::path& folder, const std::filesystem::path& root);
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    const RecordingSessionState& state() const override { return m_state; }

    // Called after each change of the state, and when the audio inputs change.
    ObserverID addObserver(std::function<void()> observer) override;
    void removeObserver(ObserverID id) override;

    bool canBeginTake() const override;
    bool canStop() const override;
    bool hasQuitReply() const override { return m_quitReply.has_value(); }
    // The application asks the session before quitting exactly while this is true.
    bool isTakeRunning() const;

    // Loads what can be recorded for the source chooser; `done` gets whether it was loaded
    // (false at once when nothing may begin).
    void chooseSource(std::function<void(bool loaded)> done) override;
    void selectTarget(RecordingTarget target) override;
    // Refuses the chosen source with a message; the area selector uses kDisplayGoneMessage.
    void rejectTarget(std::string message) override;
    // The common end of every failure the user must see.
    void fail(std::string message, std::optional<RecordingSettingsRemedy> remedy = std::nullopt);
    // Takes the application's quit request while a take runs; the reply is called exactly once
    // later. A second request while one waits is ignored and its reply never called.
    void requestQuit(QuitReply reply);
    // The application is ending and nobody can be asked (SIGTERM): the take is stopped and
    // saved as a confirmed quit would, a pending question is dropped, and `done` runs once
    // when the take has settled or the quit wait is over.
    void settleForQuit(std::function<void()> done);
    // Drops the pending question; a pending quit is answered false (the application stays).
    void cancelConfirmation() override;
    // Raises a question (restart or discard), replacing a pending one.
    void setConfirmation(RecordingConfirmation confirmation) override;
    // Acts on the pending question after clearing it.
    void confirm() override;

    // Record: snapshots the preferences and counts down; returns at once.
    void start() override;
    // Abandons a countdown; only while counting down with no capture.
    void resetToIdle() override;
    void pause() override;
    void resume() override;
    // Stop, or Retry saving. `done` runs once this stop has ended (at once when it only
    // cancels a countdown, is remembered by a busy step or does not apply).
    void stop(std::function<void()> done);
    void stop() override { stop(std::function<void()>()); }
    // Saves the take, then starts a new one when the save succeeded.
    void restart();
    // Takes up an unfinished take folder and publishes it.
    void recover(std::filesystem::path takeFolder) override;
    // Moves the take folder, or the last saved recording, to the Trash.
    void discard();
    // Stops, waits up to a minute for the take to settle and answers the quit reply.
    void stopAndQuit();

    // Every interruption of a running take: cancels a countdown or stops and saves the take.
    void handleInterruption(const std::string& message, bool clearTarget);
    void handleSleep();
    void handleAppQuit(std::optional<pid_t> pid);
    void handleMicrophoneLost(std::optional<std::string> uniqueID);
    // `displayIDs` are the displays present now.
    void handleDisplayLost(const std::vector<std::uint32_t>& displayIDs);
    void handleSourceLost();

    // The persisted folder lists; each change is stored at once.
    void rememberUnfinishedTake(const std::filesystem::path& folder);
    void forgetUnfinishedTake(const std::filesystem::path& folder);
    void saveCleanupDirectories(const std::optional<std::filesystem::path>& folder);
    void dismissCleanupNotice(std::filesystem::path folder) override;

    // Installed by the recording panel; called for every capture request and source check.
    void setExcludedWindowIDs(ExcludedWindowIDs provider) override;
    std::set<std::uint32_t> currentExcludedWindowIDs() const override;

    // The current take's files, the next segment's number and whether a capture exists.
    const std::optional<RecordingFiles>& files() const { return m_files; }
    std::int64_t segmentIndex() const { return m_segmentIndex; }
    bool hasCapture() const { return m_capture != nullptr; }

    // permission for a refused screen-sharing request, else none.
    static std::optional<RecordingSettingsRemedy> remedyForError(const RecordingFailure& failure);

    // Every assignment is stored at once.
    void setPreferences(RecordingPreferences preferences) override;
    // Clearing the message also clears the remedy.
    void setErrorMessage(std::optional<std::string> message);
    void setSettingsRemedy(std::optional<RecordingSettingsRemedy> remedy);
    void setShowingGuide(bool showing) override;

    std::string elapsedText() const override;
    std::string statusText() const override;
    std::string targetSummary() const override;
    std::string audioSummary() const override;
    std::string outputSizeText() const override;
    RecordingToolbarLayout displayedLayout() const override;
    bool hasPendingLayoutChange() const override;
    std::optional<std::string> microphoneName(std::string_view uniqueID) const;
    // The audio inputs on offer now, in the sound server's order.
    std::vector<RecordingMicrophone> discoverMicrophones() const override { return microphones(); }

private:
    template <typename T>
    using Result = std::expected<T, RecordingFailure>;
    // A cancellable chain of GUI-thread steps (the start, the clock, the monitors).
    struct Task {
        bool cancelled = false;
        std::function<void()> cancelWait; // cancels the pending wait, if any
        void cancel();
    };
    using TaskRef = std::shared_ptr<Task>;
    // A new segment runs (true), a Stop came first (false), or a failure; a failure without a
    // value means the take was superseded or its task cancelled.
    using SegmentResult = std::expected<bool, std::optional<RecordingFailure>>;
    using SegmentDone = std::function<void(SegmentResult)>;

    RecordingGuardInputs guardInputs() const;
    // Runs `work` on a thread of the session, then `then` with its result on the GUI thread
    // while the session exists.
    template <typename T>
    void offMain(std::function<T()> work, std::function<void(T)> then);
    // Runs `fn` on the GUI thread after `seconds` unless the task is cancelled first.
    void after(const TaskRef& task, double seconds, std::function<void()> fn);
    void storageCheck(const std::filesystem::path& folder, bool createDirectory,
                      std::function<void(RecordingStorageStatus)> done);
    std::function<void()> weakly(std::function<void(RecordingSession&)> fn) const;

    // Record's task.
    void runStartTask(const TaskRef& task, const RecordingPreferences& snapshot, std::uint64_t generation);
    void countDown(const TaskRef& task, const RecordingPreferences& snapshot, std::uint64_t generation);
    void finishStart(std::uint64_t generation, const SegmentResult& result);
    void cancelStart(std::uint64_t generation);

    // One segment and the take around it.
    void beginSegment(const RecordingPreferences& snapshot, TaskRef task, SegmentDone done);
    std::optional<SegmentResult> checkGeneration(const TaskRef& task, std::uint64_t generation) const;
    void beginTake(const RecordingPreferences& snapshot, std::function<void(Result<void>)> done);
    void checkTakeFolder(const RecordingPreferences& snapshot, TaskRef task, std::uint64_t generation, SegmentDone done);
    void createCapture(const RecordingPreferences& snapshot, SegmentDone done);
    void captureCreationFailed(RecordingFailure failure, SegmentDone done);
    // Fails the segment; a take refused before its first capture is removed first.
    void dropEmptyTake(RecordingFailure failure, SegmentDone done);
    void forgetEmptyTake(const std::filesystem::path& folder);
    void bindCapture(const std::shared_ptr<RecordingCaptureControlling>& capture, const RecordingPreferences& snapshot);
    // Lets go of the capture; whether it failed goes with it.
    void dropCapture();
    void recordStartedSegment(SegmentDone done);
    void failTake(const std::string& message, std::function<void()> done = {});
    void finishFailTake(const std::string& message, const std::function<void()>& done);
    std::filesystem::path destinationFolder(const RecordingPreferences& snapshot) const;

    // Stops the capture on a worker, then `then` with the result; a picture it held for over a
    // second is noted in the take, on disk and in `m_files`, on the way.
    void stopCapture(std::shared_ptr<RecordingCaptureControlling> capture, std::function<void(Result<void>)> then);
    // A capture's held picture noted on a worker (see stopCapture): in `m_files` too.
    void keepHeldPicture(const std::optional<Result<void>>& noted);
    // The first time the running capture has shown one picture for over a second, notes it in
    // the take and its take.json at once, so a take whose app dies before it stops is still
    // recovered with the notice.
    void noteHeldPictureWhileRecording();
    // Made on the GUI thread, run on a worker: waits until that note is on disk, so no later
    // write of take.json or join of the take overtakes it.
    std::function<void()> heldPictureNoteWait() const;

    // Stop, recovery and discard.
    // Stops the capture, joins and publishes in one trip to a worker.
    void saveStopped(RecordingFiles take, std::function<void()> done);
    void publishSaved(const JoinResult& joined, const std::filesystem::path& folder, const std::function<void()>& done);
    void finishRecovery(const RecordingFiles& take, recording_folders::LeaseRef lease);
    void trashDiscarded(const std::filesystem::path& target, bool isTakeFolder);
    // Gives up after `ticksLeft` waits of a tenth of a second or at `deadline`, whichever is first.
    void waitForSettledTake(int ticksLeft, std::chrono::steady_clock::time_point deadline);
    void cancelTakeTasks();

    // Monitors and the clock.
    void installMonitors();
    void stopMonitoring();
    void startClock();
    void startStorageMonitor();
    void clockTick(const TaskRef& task);
    void checkSourceAfterPause(const TaskRef& task, const RecordingTarget& target, bool missedOnce);
    void checkStorageAfterPause(const TaskRef& task, std::uint64_t generation,
                                std::weak_ptr<RecordingCaptureControlling> capture, std::filesystem::path takeFolder);
    bool storageMonitorHolds(std::uint64_t generation, const std::weak_ptr<RecordingCaptureControlling>& capture,
                             const std::filesystem::path& takeFolder) const;

    void storeUnfinishedTakes();
    void storeCleanupDirectories();

    template <typename T>
    void assign(T RecordingSessionState::*field, T value);
    void announce();
    void finishChoosingSource(RecordingSessionEffects::ContentResult result, const std::function<void(bool)>& done);
    // What a failure gives up unless its save must be retried.
    void releaseTake();
    std::vector<RecordingMicrophone> microphones() const;

    RecordingSessionEffects m_effects;
    base::Logger m_logger;
    RecordingSessionState m_state;
    std::optional<QuitReply> m_quitReply;
    std::map<ObserverID, std::function<void()>> m_observers;
    ObserverID m_nextObserverID = 1;
    std::shared_ptr<void> m_microphoneChanges;
    ExcludedWindowIDs m_excludedWindowIDs;
    std::unique_ptr<RecordingStorageProbe> m_probe;
    std::shared_ptr<RecordingCaptureControlling> m_capture;
    std::uint64_t m_sessionID = 1; // the take's generation
    std::vector<RecordingSystemEvents::Handle> m_watches;
    bool m_monitorsInstalled = false;
    recording_folders::LeaseRef m_captureOwnership;
    std::optional<RecordingFiles> m_files;
    std::int64_t m_segmentIndex = 0;
    double m_completedDuration = 0;
    TaskRef m_startTask;
    TaskRef m_clockTask;
    TaskRef m_sourceMonitorTask;
    TaskRef m_storageMonitorTask;
    std::optional<std::uint64_t> m_destinationVolumeID;
    std::optional<std::uint64_t> m_storageVolumeID;
    std::optional<std::string> m_interruptionMessage;
    bool m_stopRequested = false;
    std::shared_future<void> m_heldPictureNoted; // see noteHeldPictureWhileRecording
    // Completions that arrive after the session is gone see it expired and do nothing.
    std::shared_ptr<RecordingSession*> m_self;
    base::OwnedThreads m_workers;
};

template <typename T>
void RecordingSession::assign(T RecordingSessionState::*field, T value)
{
    if (m_state.*field == value)
        return;
    m_state.*field = std::move(value);
    announce();
}

template <typename T>
void RecordingSession::offMain(std::function<T()> work, std::function<void(T)> then)
{
    m_workers.start([work = std::move(work), then = std::move(then), post = m_effects.postToMain,
                     weak = std::weak_ptr(m_self)]() mutable {
        auto result = std::make_shared<T>(work());
        // What the work held (a lease, a capture) goes before the result is seen.
        work = nullptr;
        post([weak, then = std::move(then), result] {
            if (weak.lock())
                then(std::move(*result));
        });
    });
}

} // namespace kestrova::app
