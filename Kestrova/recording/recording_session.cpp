/*
 * Implements the recording session's setup and teardown, its timed and lifetime-bound callbacks,
 * its observers, the choosing of a source and the handling of failures, plus thin accessors over
 * the guard and text helpers. Every asynchronous completion holds only a weak pointer to m_self,
 * so once the destructor resets it, late callbacks do nothing. State changes go through assign,
 * which announces to observers only when a field really changes. Choosing a source runs in two
 * steps: chooseSource checks access and enters the selecting phase, then finishChoosingSource
 * applies the loaded content unless a failure ended the choice first.
 */
#include "Kestrova/recording/recording_session.h"

#include "Kestrova/recording/recording_texts.h"

#include "kestrova_base/threads/timer_service.h"

namespace kestrova::app {

RecordingSession::RecordingSession(RecordingSessionEffects effects, RecordingSessionState initial,
                                   base::Logger logger)
    : m_effects(std::move(effects))
    , m_logger(std::move(logger))
    , m_state(std::move(initial))
    , m_self(std::make_shared<RecordingSession*>(this))
{
    // Without a supplied scheduler, waits go to the shared timer service, and the returned
    // function cancels that timer by its id, ignoring cancel's result. This default is set before
    // the probe is built, so the probe gets it too.
    if (!m_effects.schedule) {
        m_effects.schedule = [](std::chrono::steady_clock::duration delay, std::function<void()> fire) {
            const auto id = base::TimerService::shared().schedule(delay, std::move(fire));
            return std::function<void()>([id] { (void)base::TimerService::shared().cancel(id); });
        };
    }
    // The built-in probe exists only when no storageCheck effect is supplied and a main-thread
    // poster exists; storageCheck uses it whenever the effect is absent.
    if (!m_effects.storageCheck && m_effects.postToMain) {
        m_probe = std::make_unique<RecordingStorageProbe>(
            RecordingStorageProbe::Services{.postToMain = m_effects.postToMain, .schedule = m_effects.schedule});
    }
    if (m_effects.watchMicrophones) {
        // The watcher holds only a weak pointer, so a microphone change after destruction
        // announces nothing. The handle it returns is kept in m_microphoneChanges.
        m_microphoneChanges = m_effects.watchMicrophones([weak = std::weak_ptr(m_self)] {
            if (auto self = weak.lock())
                (*self)->announce();
        });
    }
}

RecordingSession::~RecordingSession()
{
    // Late completions see the session gone; then wait for the blocking work still running.
    m_self.reset();
    // Cancelling sets each task's flag and calls its pending wait's cancel function, which lets go
    // of the timer that holds the task.
    for (const TaskRef& task : {m_startTask, m_clockTask, m_sourceMonitorTask, m_storageMonitorTask}) {
        if (task)
            task->cancel();
    }
    m_watches.clear();
    m_workers.joinAll();
}

// std::exchange empties cancelWait before calling it, so a second cancel finds nothing left to
// call.
void RecordingSession::Task::cancel()
{
    cancelled = true;
    if (auto cancelWait = std::exchange(this->cancelWait, nullptr))
        cancelWait();
}

void RecordingSession::after(const TaskRef& task, double seconds, std::function<void()> fn)
{
    // Converts seconds to steady-clock ticks; for example, 0.1 becomes a tenth of a second's worth
    // of ticks.
    const auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    auto post = m_effects.postToMain;
    // Each call overwrites the task's cancelWait, so cancel() reaches only the most recent wait.
    // The timer callback only posts; the cancelled flag and the session's lifetime are checked
    // later, on the GUI thread.
    task->cancelWait = m_effects.schedule(delay, [post, task, weak = std::weak_ptr(m_self), fn = std::move(fn)] {
        post([task, weak, fn] {
            // A wait that fired has nothing left to cancel; letting go of its handle frees the
            // timer, which holds this task.
            task->cancelWait = nullptr;
            if (!task->cancelled && weak.lock())
                fn();
        });
    });
}

// The returned function may outlive the session; it calls fn only while m_self is still alive.
std::function<void()> RecordingSession::weakly(std::function<void(RecordingSession&)> fn) const
{
    return [weak = std::weak_ptr(m_self), fn = std::move(fn)] {
        if (auto self = weak.lock())
            fn(**self);
    };
}

void RecordingSession::storageCheck(const std::filesystem::path& folder, bool createDirectory,
                                    std::function<void(RecordingStorageStatus)> done)
{
    // The answer is forwarded only while the session exists. An injected storageCheck effect takes
    // precedence over the built-in probe.
    auto answer = [weak = std::weak_ptr(m_self), done = std::move(done)](RecordingStorageStatus status) {
        if (weak.lock())
            done(status);
    };
    if (m_effects.storageCheck)
        m_effects.storageCheck(folder, createDirectory, std::move(answer));
    else
        m_probe->read(folder, createDirectory, std::move(answer));
}

void RecordingSession::setExcludedWindowIDs(ExcludedWindowIDs provider)
{
    m_excludedWindowIDs = std::move(provider);
}

std::set<std::uint32_t> RecordingSession::currentExcludedWindowIDs() const
{
    // An empty set when no provider is installed.
    return m_excludedWindowIDs ? m_excludedWindowIDs() : std::set<std::uint32_t>{};
}

RecordingSession::ObserverID RecordingSession::addObserver(std::function<void()> observer)
{
    // Ids start at 1 and only grow, so a removed id is not handed out again.
    const ObserverID id = m_nextObserverID++;
    m_observers.emplace(id, std::move(observer));
    return id;
}

void RecordingSession::removeObserver(ObserverID id)
{
    // Erasing an unknown id does nothing.
    m_observers.erase(id);
}

void RecordingSession::announce()
{
    // A copy, so an observer may add or remove observers while it is told.
    const auto observers = m_observers;
    for (const auto& [id, observer] : observers) {
        // An observer removed earlier in this round is skipped. One added during the round is not
        // called until the next announce.
        if (m_observers.contains(id))
            observer();
    }
}


RecordingGuardInputs RecordingSession::guardInputs() const
{
    // Mixes published state with private members (the capture, the quit reply, the files), so the
    // guards decide on more than observers can see.
    return RecordingGuardInputs{
        .phase = m_state.phase,
        .needsStopRetry = m_state.needsStopRetry,
        .hasCapture = m_capture != nullptr,
        .hasConfirmation = m_state.confirmation.has_value(),
        .hasQuitReply = m_quitReply.has_value(),
        .hasTarget = m_state.target.has_value(),
        .hasActivePreferences = m_state.activePreferences.has_value(),
        .hasFiles = m_files.has_value(),
    };
}

bool RecordingSession::canBeginTake() const
{
    return app::canBeginTake(guardInputs());
}

bool RecordingSession::canStop() const
{
    return app::canStop(guardInputs());
}

bool RecordingSession::isTakeRunning() const
{
    return app::isTakeRunning(m_state.phase, m_state.needsStopRetry);
}

void RecordingSession::chooseSource(std::function<void(bool)> done)
{
    // When the guards refuse, done runs synchronously with false and nothing is loaded.
    if (!canBeginTake()) {
        done(false);
        return;
    }
    setErrorMessage(std::nullopt);
    // Old content is cleared before the phase becomes selecting, so observers do not see earlier
    // content while the new content loads.
    assign(&RecordingSessionState::content, std::optional<RecordingShareableContent>());
    assign(&RecordingSessionState::phase, RecordingPhase::selecting);

    const RecordingScreenAccess access = m_effects.screenAccess();
    // Without granted access, the target and size are cleared and the session fails with the
    // permission remedy. A declined request gets its own message; any other result gets the
    // unsupported message.
    if (access != RecordingScreenAccess::granted) {
        assign(&RecordingSessionState::target, std::optional<RecordingTarget>());
        assign(&RecordingSessionState::outputSize, std::optional<RecordingSize>());
        fail(std::string(access == RecordingScreenAccess::declined ? kScreenSharingDeclinedMessage
                                                                   : kScreenSharingUnsupportedMessage),
             RecordingSettingsRemedy::permission);
        m_logger.log("source picker deferred: screen permission unavailable");
        done(false);
        return;
    }
    // If the session is gone when the content arrives, done still runs, with false.
    m_effects.loadShareableContent(
        [weak = std::weak_ptr(m_self), done = std::move(done)](RecordingSessionEffects::ContentResult result) {
            auto self = weak.lock();
            if (!self) {
                done(false);
                return;
            }
            (*self)->finishChoosingSource(std::move(result), done);
        });
}

void RecordingSession::finishChoosingSource(RecordingSessionEffects::ContentResult result,
                                            const std::function<void(bool)>& done)
{
    // A failure recorded while the content loaded already ended the choice.
    if (m_state.phase != RecordingPhase::selecting) {
        done(false);
        return;
    }
    // On success the content is published and the phase goes back to idle before done(true).
    if (result) {
        assign(&RecordingSessionState::content, std::optional(std::move(*result)));
        assign(&RecordingSessionState::phase, RecordingPhase::idle);
        done(true);
        return;
    }
    assign(&RecordingSessionState::target, std::optional<RecordingTarget>());
    assign(&RecordingSessionState::outputSize, std::optional<RecordingSize>());
    // The failure's description follows a fixed prefix; only a user-declined service error adds
    // the permission remedy.
    fail(std::string(kSourcesNotLoadedPrefix) + describeRecordingFailure(result.error()),
         remedyForError(result.error()));
    done(false);
}

void RecordingSession::selectTarget(RecordingTarget target)
{
    if (!canBeginTake())
        return;
    // A new target wipes the previous take's outcome (the error, the saved path, the recovery
    // notes and the current files) and returns the phase to idle.
    assign(&RecordingSessionState::target, std::optional(std::move(target)));
    assign(&RecordingSessionState::outputSize, std::optional<RecordingSize>());
    setErrorMessage(std::nullopt);
    assign(&RecordingSessionState::savedURL, std::optional<std::filesystem::path>());
    assign(&RecordingSessionState::recoverySummary, std::optional<std::string>());
    assign(&RecordingSessionState::recoveryDirectory, std::optional<std::filesystem::path>());
    m_files.reset();
    assign(&RecordingSessionState::phase, RecordingPhase::idle);
}

void RecordingSession::rejectTarget(std::string message)
{
    if (!canBeginTake())
        return;
    assign(&RecordingSessionState::target, std::optional<RecordingTarget>());
    assign(&RecordingSessionState::outputSize, std::optional<RecordingSize>());
    // Fails without a remedy, after clearing the target and size as a failed load does.
    fail(std::move(message));
}

void RecordingSession::fail(std::string message, std::optional<RecordingSettingsRemedy> remedy)
{
    assign(&RecordingSessionState::waitingForMicrophonePermission, false);
    if (m_clockTask)
        m_clockTask->cancel();
    assign(&RecordingSessionState::audioLevels, RecordingAudioLevels{});
    // The message is never empty here, so setErrorMessage keeps the old remedy. setSettingsRemedy
    // then replaces it, and a failure without a remedy clears it.
    setErrorMessage(std::move(message));
    setSettingsRemedy(remedy);
    // While a save must be retried the capture still runs and keeps what it holds.
    if (!m_state.needsStopRetry)
        releaseTake();
    // The failed phase is published last, after the clock, levels, message and take have been
    // dealt with.
    assign(&RecordingSessionState::phase, RecordingPhase::failed);
}

void RecordingSession::releaseTake()
{
    // Gives up the folder lease, the preferences snapshot of the running take and the monitors.
    m_captureOwnership.reset();
    assign(&RecordingSessionState::activePreferences, std::optional<RecordingPreferences>());
    stopMonitoring();
}

void RecordingSession::requestQuit(QuitReply reply)
{
    if (m_quitReply)
        return;
    // Keeps the reply, hides the guide and raises the quit question.
    m_quitReply = std::move(reply);
    assign(&RecordingSessionState::showingGuide, false);
    assign(&RecordingSessionState::confirmation, std::optional(RecordingConfirmation::quit));
}

void RecordingSession::settleForQuit(std::function<void()> done)
{
    // The question's own reply is dropped: the answer no longer matters.
    m_quitReply = [done = std::move(done)](bool) { done(); };
    assign(&RecordingSessionState::showingGuide, false);
    assign(&RecordingSessionState::confirmation, std::optional<RecordingConfirmation>());
    stopAndQuit();
}

void RecordingSession::setConfirmation(RecordingConfirmation confirmation)
{
    assign(&RecordingSessionState::confirmation, std::optional(confirmation));
}

void RecordingSession::cancelConfirmation()
{
    const std::optional<RecordingConfirmation> pending = m_state.confirmation;
    assign(&RecordingSessionState::confirmation, std::optional<RecordingConfirmation>());
    // Only a pending quit question with a stored reply is answered. Other questions are just
    // cleared.
    if (pending != RecordingConfirmation::quit || !m_quitReply)
        return;
    // The reply is moved out and the member reset before the call, so the reply may itself request
    // a new quit.
    QuitReply reply = std::move(*m_quitReply);
    m_quitReply.reset();
    reply(false);
}

std::optional<RecordingSettingsRemedy> RecordingSession::remedyForError(const RecordingFailure& failure)
{
    // Other failure alternatives, and other service error kinds, give no remedy.
    const auto* error = std::get_if<RecordingServiceError>(&failure);
    if (error && error->kind == RecordingServiceError::Kind::userDeclined)
        return RecordingSettingsRemedy::permission;
    return std::nullopt;
}

void RecordingSession::setPreferences(RecordingPreferences preferences)
{
    // Writes m_state directly rather than through assign, so observers are told, and the store is
    // written when savePreferences exists, even if nothing changed.
    m_state.preferences = std::move(preferences);
    if (m_effects.savePreferences)
        m_effects.savePreferences(m_state.preferences);
    announce();
}

void RecordingSession::setErrorMessage(std::optional<std::string> message)
{
    if (!message)
        assign(&RecordingSessionState::settingsRemedy, std::optional<RecordingSettingsRemedy>());
    assign(&RecordingSessionState::errorMessage, std::move(message));
}

void RecordingSession::setSettingsRemedy(std::optional<RecordingSettingsRemedy> remedy)
{
    assign(&RecordingSessionState::settingsRemedy, remedy);
}

void RecordingSession::setShowingGuide(bool showing)
{
    assign(&RecordingSessionState::showingGuide, showing);
}

std::vector<RecordingMicrophone> RecordingSession::microphones() const
{
    // Empty when no discovery effect is installed. Each helper that needs the list asks for it
    // anew.
    return m_effects.discoverMicrophones ? m_effects.discoverMicrophones() : std::vector<RecordingMicrophone>{};
}

std::string RecordingSession::elapsedText() const
{
    return recordingElapsedText(m_state.elapsed);
}

std::string RecordingSession::statusText() const
{
    return recordingStatusText(m_state);
}

std::string RecordingSession::targetSummary() const
{
    return recordingTargetSummary(m_state);
}

std::string RecordingSession::audioSummary() const
{
    return recordingAudioSummary(m_state, microphones());
}

std::string RecordingSession::outputSizeText() const
{
    // The output size text depends on the screen scale from the effects as well as on the state.
    return recordingOutputSizeText(m_state, m_effects.screenScale);
}

RecordingToolbarLayout RecordingSession::displayedLayout() const
{
    return app::displayedLayout(m_state);
}

bool RecordingSession::hasPendingLayoutChange() const
{
    return app::hasPendingLayoutChange(m_state);
}

std::optional<std::string> RecordingSession::microphoneName(std::string_view uniqueID) const
{
    return recordingMicrophoneName(microphones(), uniqueID);
}

} // namespace kestrova::app
