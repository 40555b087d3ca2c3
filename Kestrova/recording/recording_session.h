// The one object that drives screen recording: it holds the published state, decides with
// the guards which operations may run, and announces every change to its observers. GUI
// thread only: every operation, every effect's completion and every observer call run there.
#pragma once

#include "Kestrova/recording/recording_error.h"
#include "Kestrova/recording/recording_guards.h"
#include "Kestrova/recording/recording_session_state.h"
#include "Kestrova/recording/recording_status_texts.h"

#include "converter_engine/platform/logger.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

// Whether this desktop lets the program see the screen.
enum class RecordingScreenAccess {
    granted,
    declined,    // the desktop's screen-sharing dialog was refused or dismissed
    unavailable, // neither an X11 session nor a screen-sharing portal
};

// What the session asks of the desktop. Every function is called on the GUI thread and
// calls back there.
struct RecordingSessionEffects {
    using ContentResult = std::expected<RecordingShareableContent, RecordingFailure>;

    // Stores the preferences at once; cannot fail visibly.
    std::function<void(const RecordingPreferences&)> savePreferences;
    std::function<RecordingScreenAccess()> screenAccess;
    // Calls the completion exactly once, later, with the displays and windows on offer.
    std::function<void(std::function<void(ContentResult)>)> loadShareableContent;
    // The audio inputs a user can choose, in the sound server's order.
    std::function<std::vector<RecordingMicrophone>()> discoverMicrophones;
    RecordingScreenScale screenScale;
    // Calls `changed` whenever an audio input appears or goes, until the handle is released.
    std::function<std::shared_ptr<void>(std::function<void()> changed)> watchMicrophones;
};

class RecordingSession {
public:
    using ObserverID = std::uint64_t;
    using QuitReply = std::function<void(bool quit)>;

    // `initial` carries what was loaded at start-up (preferences, the persisted lists).
    RecordingSession(RecordingSessionEffects effects, RecordingSessionState initial,
                     platform::Logger logger = platform::categoryLogger(platform::LogCategory::recording));
    ~RecordingSession();
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    const RecordingSessionState& state() const { return m_state; }

    // Called after each change of the state, and when the audio inputs change.
    ObserverID addObserver(std::function<void()> observer);
    void removeObserver(ObserverID id);

    bool canBeginTake() const;
    bool canStop() const;
    // The application asks the session before quitting exactly while this is true.
    bool isTakeRunning() const;

    // Loads what can be recorded for the source chooser; `done` gets whether it was loaded
    // (false at once when nothing may begin).
    void chooseSource(std::function<void(bool loaded)> done);
    void selectTarget(RecordingTarget target);
    // Refuses the chosen source with a message; the area selector uses kDisplayGoneMessage.
    void rejectTarget(std::string message);
    // The common end of every failure the user must see.
    void fail(std::string message, std::optional<RecordingSettingsRemedy> remedy = std::nullopt);
    // Takes the application's quit request while a take runs; the reply is called exactly once
    // later. A second request while one waits is ignored and its reply never called.
    void requestQuit(QuitReply reply);
    // Drops the pending question; a pending quit is answered false (the application stays).
    void cancelConfirmation();

    // permission for a refused screen-sharing request, else none.
    static std::optional<RecordingSettingsRemedy> remedyForError(const RecordingFailure& failure);

    // Every assignment is stored at once.
    void setPreferences(RecordingPreferences preferences);
    // Clearing the message also clears the remedy.
    void setErrorMessage(std::optional<std::string> message);
    void setSettingsRemedy(std::optional<RecordingSettingsRemedy> remedy);
    void setShowingGuide(bool showing);

    std::string elapsedText() const;
    std::string statusText() const;
    std::string targetSummary() const;
    std::string audioSummary() const;
    std::string outputSizeText() const;
    RecordingToolbarLayout displayedLayout() const;
    bool hasPendingLayoutChange() const;
    std::optional<std::string> microphoneName(std::string_view uniqueID) const;

private:
    RecordingGuardInputs guardInputs() const;
    template <typename T>
    void assign(T RecordingSessionState::*field, T value);
    void announce();
    void finishChoosingSource(RecordingSessionEffects::ContentResult result, const std::function<void(bool)>& done);
    // What a failure gives up unless its save must be retried.
    void releaseTake();
    std::vector<RecordingMicrophone> microphones() const;

    RecordingSessionEffects m_effects;
    platform::Logger m_logger;
    RecordingSessionState m_state;
    std::optional<QuitReply> m_quitReply;
    std::map<ObserverID, std::function<void()>> m_observers;
    ObserverID m_nextObserverID = 1;
    std::shared_ptr<void> m_microphoneChanges;
    // Completions that arrive after the session is gone see it expired and do nothing.
    std::shared_ptr<RecordingSession*> m_self;
};

} // namespace kestrova::app
