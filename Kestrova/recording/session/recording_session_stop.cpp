// How a take ends: Stop and Retry saving, restart, recovery of an unfinished take, discard,
// the pending question and the wait before the application quits. GUI thread only.
#include "Kestrova/recording/recording_session.h"

#include "Kestrova/recording/recording_session_texts.h"
#include "Kestrova/recording/storage/take_folders.h"

#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>

namespace kestrova::app {

namespace {

// The tick count and the wall-clock limit bound the quit wait together. Whichever runs out first
// ends it.
constexpr int kQuitWaitTicks = 600; // a minute of 0.1-second waits
constexpr double kQuitTickSeconds = 0.1;
constexpr std::chrono::seconds kQuitWaitLimit{60};

// Blocking: removes a take folder of the root that holds nothing at all (not even take.json),
// under its lease; whether it is gone.
bool removeEmptyTakeFolder(const std::filesystem::path& folder, const std::filesystem::path& root)
{
    // Only a direct child of the recording root is ever removed.
    if (folder.parent_path() != root)
        return false;
    auto lease = recording_folders::acquireLease(folder);
    if (!lease)
        return false;
    std::error_code error;
    // An error and a folder that is not empty both refuse removal.
    if (!std::filesystem::is_empty(folder, error) || error)
        return false;
    // The empty keep list passes removeTakeFiles no file to remove.
    recording_folders::removeTakeFiles(folder, **lease, {});
    auto gone = base::statAt(AT_FDCWD, folder.string(), AT_SYMLINK_NOFOLLOW);
    return !gone && gone.error().code == ENOENT;
}

bool isMissingFile(const RecordingFailure& failure)
{
    const auto* error = std::get_if<base::SysError>(&failure);
    return error && error->code == ENOENT;
}

// Blocking: when the stopped capture showed one picture for over a second and the take does not
// know yet, notes it in the take and in its take.json, so the take still says so when it is saved
// later (retried, or recovered after a relaunch). None when there was nothing new to note.
std::optional<std::expected<void, RecordingFailure>> noteHeldPicture(const RecordingCaptureControlling& capture,
                                                                     RecordingFiles& take)
{
    // The held picture is noted once per take, and only when the capture reports that it could not
    // keep up.
    if (take.showsStillPicture || !capture.couldNotKeepUp())
        return std::nullopt;
    take.showsStillPicture = true;
    // The manifest is rewritten with the current started-segment count, so only the flag changes.
    return take.writeManifest(take.startedSegments);
}

} // namespace

void RecordingSession::stop(std::function<void()> done)
{
    // Captures done by reference, so every early return still calls the caller's callback.
    auto finished = [&done] {
        if (done)
            done();
    };
    switch (stopMove(guardInputs())) {
    case RecordingStopMove::ignore:
        return finished();
    case RecordingStopMove::cancelCountdown:
        resetToIdle();
        return finished();
    case RecordingStopMove::remember:
        m_stopRequested = true;
        return finished();
    case RecordingStopMove::finish:
        break;
    }

    // A former error is cleared only when it came from a stop that needed retrying.
    if (m_state.needsStopRetry)
        setErrorMessage(std::nullopt);
    assign(&RecordingSessionState::needsStopRetry, false);
    assign(&RecordingSessionState::phase, RecordingPhase::finishing);
    // Tasks are cancelled and audio levels cleared before the worker trip, matching failTake.
    cancelTakeTasks();
    assign(&RecordingSessionState::audioLevels, RecordingAudioLevels{});
    saveStopped(*m_files, std::move(done));
}

void RecordingSession::saveStopped(RecordingFiles take, std::function<void()> done)
{
    // One trip to a worker: the capture's stop, then the join, which checks the take's lease
    // itself before it publishes.
    struct Saved {
        Result<void> stopped;
        double elapsed = 0; // the stopped capture's part
        std::optional<Result<void>> heldPicture;
        std::optional<Result<JoinResult>> joined;
    };
    const std::filesystem::path folder = take.directory;
    // The lease is put on the copy handed to the join, which checks it before publishing.
    take.ownership = m_captureOwnership;
    offMain<Saved>(
        [capture = m_capture, take = std::move(take), finalize = m_effects.finalizeTake,
         noted = heldPictureNoteWait()]() mutable {
            Saved saved;
            noted();
            if (capture) {
                saved.stopped = capture->stop();
                // Before the join: a take that is not saved now says it when it is.
                saved.heldPicture = noteHeldPicture(*capture, take);
                // A failed stop skips the join, and joined stays empty. The main side fails the
                // take before it would read it.
                if (!saved.stopped)
                    return saved;
                saved.elapsed = capture->elapsed();
            }
            saved.joined = finalize(take);
            return saved;
        },
        [this, folder, done = std::move(done)](Saved saved) {
            // The held picture is recorded in the session before either failure path, so a later
            // retry or recovery still knows of it.
            keepHeldPicture(saved.heldPicture);
            if (!saved.stopped)
                return failTake(recordingErrorMessage(saved.stopped.error()), done);
            // The capture's time is added only after a good stop, and the capture is dropped
            // before the join result is judged.
            m_completedDuration += saved.elapsed;
            dropCapture();
            assign(&RecordingSessionState::elapsed, m_completedDuration);
            if (!*saved.joined)
                return failTake(recordingErrorMessage(saved.joined->error()), done);
            publishSaved(**saved.joined, folder, done);
        });
}

void RecordingSession::publishSaved(const JoinResult& joined, const std::filesystem::path& folder,
                                    const std::function<void()>& done)
{
    // The lease is released only here, after a successful join. A failed save keeps the take
    // leased for a retry.
    m_captureOwnership.reset();
    assign(&RecordingSessionState::savedURL, std::optional(joined.url));
    // The take is whole, but not what the screen showed throughout.
    assign(&RecordingSessionState::recoverySummary, m_files && m_files->showsStillPicture
                                                         ? std::optional(std::string(kCouldNotKeepUpSummary))
                                                         : std::optional<std::string>());
    saveCleanupDirectories(joined.cleanupDirectory);
    forgetUnfinishedTake(folder);
    assign(&RecordingSessionState::recoveryDirectory, std::optional<std::filesystem::path>());
    m_files.reset();
    assign(&RecordingSessionState::activePreferences, std::optional<RecordingPreferences>());
    stopMonitoring();
    assign(&RecordingSessionState::phase, RecordingPhase::saved);
    if (done)
        done();
}

void RecordingSession::stopCapture(std::shared_ptr<RecordingCaptureControlling> capture,
                                   std::function<void(Result<void>)> then)
{
    struct Stopped {
        Result<void> result;
        std::optional<Result<void>> heldPicture;
    };
    offMain<Stopped>(
        [capture, take = m_files]() mutable {
            Stopped stopped{capture->stop(), std::nullopt};
            if (take)
                stopped.heldPicture = noteHeldPicture(*capture, *take);
            return stopped;
        },
        [this, then = std::move(then)](Stopped stopped) {
            keepHeldPicture(stopped.heldPicture);
            then(std::move(stopped.result));
        });
}

void RecordingSession::keepHeldPicture(const std::optional<Result<void>>& noted)
{
    // With nothing noted, the session's take is left as it is.
    if (!noted)
        return;
    // The flag is set even when the manifest write failed. The session still knows of the held
    // picture, and the failure goes only to the log.
    if (m_files)
        m_files->showsStillPicture = true;
    if (!*noted)
        m_logger.error("take.json could not note the still picture: %{public}s",
                       describeRecordingFailure(noted->error()));
}

void RecordingSession::restart()
{
    const RecordingPhase phase = m_state.phase;
    // From saved, restart is simply a new Record. From recording or paused, it stops first, and a
    // save that does not reach saved starts nothing.
    if (phase == RecordingPhase::saved)
        return start();
    if (phase != RecordingPhase::recording && phase != RecordingPhase::paused)
        return;
    stop([this] {
        if (m_state.phase == RecordingPhase::saved)
            start();
    });
}

void RecordingSession::recover(std::filesystem::path takeFolder)
{
    // Recovery runs only when a take may begin now.
    if (!canBeginTake())
        return;
    // This run's own unsaved take knows of its still picture even when its folder was not told.
    const bool showsStillPicture = m_files && m_files->directory == takeFolder && m_files->showsStillPicture;
    setErrorMessage(std::nullopt);
    assign(&RecordingSessionState::phase, RecordingPhase::finishing);
    assign(&RecordingSessionState::recoveryDirectory, std::optional(takeFolder));
    assign(&RecordingSessionState::savedURL, std::optional<std::filesystem::path>());
    assign(&RecordingSessionState::recoverySummary, std::optional<std::string>());
    assign(&RecordingSessionState::outputSize, std::optional<RecordingSize>());

    struct Opened {
        RecordingFiles take;
        recording_folders::LeaseRef lease;
        bool removedEmptyFolder = false;
    };
    // The manifest is opened and the lease taken on a worker.
    offMain<Result<Opened>>(
        [takeFolder, root = m_effects.recordingRoot]() -> Result<Opened> {
            auto stored = RecordingFiles::open(takeFolder);
            // A take folder left with nothing in it has nothing to recover; it goes.
            if (!stored && isMissingFile(stored.error()) && removeEmptyTakeFolder(takeFolder, root))
                return Opened{.take = {}, .lease = nullptr, .removedEmptyFolder = true};
            if (!stored)
                return std::unexpected(stored.error());
            // The private take may live in another directory than the one given. That folder is
            // then listed for cleanup and forgotten after the move.
            auto take = stored->privateTake(root);
            if (!take)
                return std::unexpected(take.error());
            auto lease = recording_folders::acquireLease(take->directory);
            if (!lease)
                return std::unexpected(lease.error());
            return Opened{std::move(*take), *lease};
        },
        [this, takeFolder, showsStillPicture](Result<Opened> opened) {
            if (!opened)
                return fail(recordingErrorMessage(opened.error()));
            // The still-picture flag from the folder and the one this run kept are combined;
            // either one is enough.
            opened->take.showsStillPicture = opened->take.showsStillPicture || showsStillPicture;
            if (opened->removedEmptyFolder) {
                forgetUnfinishedTake(takeFolder);
                assign(&RecordingSessionState::recoveryDirectory, std::optional<std::filesystem::path>());
                // An empty folder that was removed is reported as having no video, and it is no
                // longer listed.
                return fail(recordingErrorMessage(RecordingError::of(RecordingError::Code::noVideo)));
            }
            m_captureOwnership = opened->lease;
            m_files = opened->take;
            assign(&RecordingSessionState::recoveryDirectory, std::optional(opened->take.directory));
            rememberUnfinishedTake(opened->take.directory);
            if (opened->take.directory != takeFolder) {
                saveCleanupDirectories(takeFolder);
                forgetUnfinishedTake(takeFolder);
            }
            finishRecovery(opened->take, opened->lease);
        });
}

void RecordingSession::finishRecovery(const RecordingFiles& take, recording_folders::LeaseRef lease)
{
    struct Joined {
        std::optional<std::size_t> parts; // none when the segments could not be listed
        Result<JoinResult> result;
    };
    offMain<Joined>(
        [take = RecordingFiles(take), lease, finalize = m_effects.finalizeTake]() mutable {
            // The default result says noVideo, and the join overwrites it whenever it runs.
            Joined joined{std::nullopt, std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::noVideo)))};
            // The part count stays unknown when the segments cannot be listed. The summary then
            // falls back to the generic text.
            if (auto segments = take.segmentURLs())
                joined.parts = segments->size();
            // The join checks the lease before it publishes.
            take.ownership = lease;
            joined.result = finalize(take);
            return joined;
        },
        [this, take](Joined joined) {
            if (!joined.result)
                return fail(recordingErrorMessage(joined.result.error()));
            m_captureOwnership.reset();
            assign(&RecordingSessionState::savedURL, std::optional(joined.result->url));
            assign(&RecordingSessionState::recoverySummary, std::optional<std::string>());
            saveCleanupDirectories(joined.result->cleanupDirectory);
            // For example, zero or unknown parts use the unfinished summary, while 3 parts gives
            // recoveredPartsSummary(3).
            const std::string summary = joined.parts.value_or(0) == 0 ? std::string(kRecoveredUnfinishedSummary)
                                                                      : recoveredPartsSummary(*joined.parts);
            assign(&RecordingSessionState::recoverySummary,
                   std::optional(recoveredSummary(summary, take.showsStillPicture)));
            forgetUnfinishedTake(take.directory);
            // The take's legacy directory is handed to the same cleanup as the join's own
            // directory.
            saveCleanupDirectories(take.legacyDirectory);
            m_files.reset();
            assign(&RecordingSessionState::recoveryDirectory, std::optional<std::filesystem::path>());
            setErrorMessage(std::nullopt);
            assign(&RecordingSessionState::phase, RecordingPhase::saved);
        });
}

void RecordingSession::confirm()
{
    const std::optional<RecordingConfirmation> pending = m_state.confirmation;
    if (!pending)
        return;
    // The question is cleared before its action runs, so the action meets no pending confirmation.
    assign(&RecordingSessionState::confirmation, std::optional<RecordingConfirmation>());
    switch (*pending) {
    case RecordingConfirmation::restart: return restart();
    case RecordingConfirmation::discard: return discard();
    case RecordingConfirmation::quit: return stopAndQuit();
    }
}

void RecordingSession::stopAndQuit()
{
    stop([this] {
        // The count follows the session's timer; the deadline keeps late timers from
        // stretching the minute.
        waitForSettledTake(kQuitWaitTicks, std::chrono::steady_clock::now() + kQuitWaitLimit);
    });
}

// The take is settled when it failed or is no longer running. Otherwise the wait tries again every
// 0.1 seconds, up to 600 tries or the one-minute deadline, whichever comes first.
void RecordingSession::waitForSettledTake(int ticksLeft, std::chrono::steady_clock::time_point deadline)
{
    const bool settled = m_state.phase == RecordingPhase::failed || !isTakeRunning();
    if (!settled && ticksLeft > 0 && std::chrono::steady_clock::now() < deadline) {
        // Nothing cancels this wait; a session that goes drops it.
        auto task = std::make_shared<Task>();
        after(task, kQuitTickSeconds, [this, ticksLeft, deadline] { waitForSettledTake(ticksLeft - 1, deadline); });
        return;
    }
    // The quit is allowed only from saved or idle. A failed take, or one still running at the
    // limit, answers false.
    const bool quit = m_state.phase == RecordingPhase::saved || m_state.phase == RecordingPhase::idle;
    if (!m_quitReply)
        return;
    // The reply is moved out and reset before it is called, so it is answered once.
    QuitReply reply = std::move(*m_quitReply);
    m_quitReply.reset();
    reply(quit);
}

void RecordingSession::discard()
{
    const RecordingPhase phase = m_state.phase;
    // Discard is allowed while recording or paused, or in a phase where a take may begin, unless a
    // stop still needs retrying.
    const bool allowed = phase == RecordingPhase::recording || phase == RecordingPhase::paused
                         || (isMayBeginPhase(phase) && !m_state.needsStopRetry);
    if (!allowed)
        return;
    // The unfinished take folder is preferred over the saved movie. A discard is taken to be a
    // take folder only when the target came from recoveryDirectory.
    const std::optional<std::filesystem::path> target =
        m_state.recoveryDirectory ? m_state.recoveryDirectory : m_state.savedURL;
    if (!target)
        return;
    const bool isTakeFolder = target == m_state.recoveryDirectory;

    assign(&RecordingSessionState::phase, RecordingPhase::finishing);
    cancelTakeTasks();
    assign(&RecordingSessionState::audioLevels, RecordingAudioLevels{});
    if (!m_capture)
        return trashDiscarded(*target, isTakeFolder);
    std::shared_ptr<RecordingCaptureControlling> capture = m_capture;
    offMain<Result<void>>([capture] { return capture->stop(); },
                          [this, capture, target, isTakeFolder](Result<void> stopped) {
                              // A failed stop fails the take, unless the capture reports itself
                              // finished; then the discard goes on.
                              if (!stopped && !capture->isFinished())
                                  return failTake(recordingErrorMessage(stopped.error()));
                              dropCapture();
                              trashDiscarded(*target, isTakeFolder);
                          });
}

void RecordingSession::trashDiscarded(const std::filesystem::path& target, bool isTakeFolder)
{
    // The take's lease is held while its folder moves; a saved recording needs none.
    offMain<Result<void>>(
        [target, isTakeFolder, held = m_captureOwnership, trash = m_effects.trashTake]() -> Result<void> {
            recording_folders::LeaseRef lease = held;
            // A take folder needs a lease while it moves. The session's lease is used if held, and
            // otherwise one is taken for the move.
            if (isTakeFolder && !lease) {
                auto taken = recording_folders::acquireLease(target);
                if (!taken) {
                    const auto* error = std::get_if<RecordingError>(&taken.error());
                    // A take in use by another owner reports recordingInUse. Any other lease
                    // failure, like a missing trash callback, becomes unsafeRecoveryDiscard.
                    if (error && error->code == RecordingError::Code::recordingInUse)
                        return std::unexpected(taken.error());
                    return std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::unsafeRecoveryDiscard)));
                }
                lease = *taken;
            }
            if (!trash)
                return std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::unsafeRecoveryDiscard)));
            return trash(target);
        },
        [this, target, isTakeFolder](Result<void> trashed) {
            if (!trashed)
                return failTake(recordingErrorMessage(trashed.error()));
            // After a successful move to the Trash, every trace of the take is cleared and the
            // session returns to idle.
            m_captureOwnership.reset();
            if (isTakeFolder)
                forgetUnfinishedTake(target);
            m_files.reset();
            assign(&RecordingSessionState::recoveryDirectory, std::optional<std::filesystem::path>());
            assign(&RecordingSessionState::savedURL, std::optional<std::filesystem::path>());
            assign(&RecordingSessionState::recoverySummary, std::optional<std::string>());
            assign(&RecordingSessionState::activePreferences, std::optional<RecordingPreferences>());
            setErrorMessage(std::nullopt);
            assign(&RecordingSessionState::outputSize, std::optional<RecordingSize>());
            stopMonitoring();
            assign(&RecordingSessionState::phase, RecordingPhase::idle);
        });
}

} // namespace kestrova::app
