// A recording session for the panel's tests: the published state is set by the test, the
// derived values and guards are the real ones, and every operation is counted and moves the
// phase the way the real session's guard allows.
#pragma once

#include "Kestrova/recording/recording_session_controlling.h"
#include "Kestrova/recording/recording_guards.h"
#include "Kestrova/recording/recording_status_texts.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>
#include <set>

namespace kestrova::test {

// A test double for the session controller. Tests write the published state directly through
// change(), while guards, derived texts and layout come from the real app functions, fed by
// inputs(). Each operation first increments its counter and then, only when the real guard allows
// it, moves the phase the way the session would. Every state change calls the registered observers
// through announce(). chooseSource finishes at once, or, with holdSourceLoad set, waits until
// finishChooseSource(). requestQuit keeps a reply callback that cancelConfirmation answers with
// false.
class FakeRecordingSession final : public app::RecordingSessionControlling {
public:
    using State = app::RecordingSessionState;

    // Counters go up on every call, including calls the guard refuses, so a test can tell a
    // refused call from one never made.
    int starts = 0;
    int resets = 0;
    int pauses = 0;
    int resumes = 0;
    int stops = 0;
    int confirms = 0;
    // Each question that confirm() accepted, in the order accepted.
    std::vector<app::RecordingConfirmation> confirmed;
    std::vector<std::string> rejections;
    // The last target passed to selectTarget, kept even after later state changes replace the
    // state's target.
    std::optional<app::RecordingTarget> selected;
    int preferenceSaves = 0;
    // Filled only while canBeginTake() holds; recover() never changes the state.
    std::vector<std::filesystem::path> recovered;
    std::vector<std::filesystem::path> dismissedCleanups;
    // When empty, currentExcludedWindowIDs answers an empty set.
    ExcludedWindowIDs excludedWindowIDs;
    std::vector<app::RecordingPreferences> storedPreferences; // every setPreferences, in order
    std::function<void(const app::RecordingPreferences&)> savePreferences; // also called when set
    std::vector<app::RecordingMicrophone> microphones;         // what discoverMicrophones returns
    // Mutable because discoverMicrophones is const but still counts its calls.
    mutable int microphoneLookups = 0;
    // What chooseSource loads: the content, or a failure with its message and remedy. A held
    // load waits for finishChooseSource().
    struct SourceLoad {
        // Present means the load succeeds and this content is published; absent means it fails
        // with failure and remedy.
        std::optional<app::RecordingShareableContent> content;
        std::string failure;
        std::optional<app::RecordingSettingsRemedy> remedy;
    };
    // The default holds empty but present content, so an untouched fake's source load succeeds.
    SourceLoad sourceLoad{.content = app::RecordingShareableContent{}};
    bool holdSourceLoad = false;
    int chooseSourceCalls = 0;

    // Changes the published state and tells the observers.
    void change(const std::function<void(State&)>& edit)
    {
        // The edit runs before any observer, so observers always see the finished state.
        edit(m_state);
        announce();
    }
    // The application's quit request during a take.
    void requestQuit(std::function<void(bool)> reply)
    {
        // A second quit request while one reply waits is ignored, and the first reply is kept.
        if (m_quitReply)
            return;
        m_quitReply = std::move(reply);
        // The guide is closed so the quit question is what shows.
        m_state.showingGuide = false;
        m_state.confirmation = app::RecordingConfirmation::quit;
        announce();
    }
    // Lets tests check that views removed their observers.
    std::size_t observerCount() const { return m_observers.size(); }

    const State& state() const override { return m_state; }
    ObserverID addObserver(std::function<void()> observer) override
    {
        // IDs start at 1 and only increase, so a removed ID is never handed out again; removing an
        // unknown ID does nothing.
        m_observers.emplace(m_next, std::move(observer));
        return m_next++;
    }
    void removeObserver(ObserverID id) override { m_observers.erase(id); }

    bool canBeginTake() const override { return app::canBeginTake(inputs()); }
    bool canStop() const override { return app::canStop(inputs()); }
    bool hasQuitReply() const override { return m_quitReply.has_value(); }
    std::string elapsedText() const override { return app::recordingElapsedText(m_state.elapsed); }
    std::string statusText() const override { return app::recordingStatusText(m_state); }
    std::string targetSummary() const override { return app::recordingTargetSummary(m_state); }
    // The empty second argument is passed on unchanged to the real summary.
    std::string audioSummary() const override { return app::recordingAudioSummary(m_state, {}); }
    std::string outputSizeText() const override
    {
        // The lookup answers 1.0 for every key, so the size text depends on the state alone.
        return app::recordingOutputSizeText(m_state, [](std::uint32_t) { return std::optional<double>(1.0); });
    }
    app::RecordingToolbarLayout displayedLayout() const override { return app::displayedLayout(m_state); }
    bool hasPendingLayoutChange() const override { return app::hasPendingLayoutChange(m_state); }

    void start() override
    {
        ++starts;
        // Both the real guard and a chosen target are needed. The preferences are copied into
        // activePreferences, so later setPreferences calls do not reach the running take. The
        // countdown starts from the preferences' countdown.
        if (!canBeginTake() || !m_state.target)
            return;
        change([](State& s) {
            s.activePreferences = s.preferences;
            s.phase = app::RecordingPhase::countdown;
            s.countdownRemaining = s.preferences.countdown;
        });
    }
    void resetToIdle() override
    {
        ++resets;
        // Only a countdown can be reset; in any other phase the call is just counted.
        if (m_state.phase != app::RecordingPhase::countdown)
            return;
        change([](State& s) {
            s.waitingForMicrophonePermission = false;
            s.countdownRemaining = 0;
            s.activePreferences.reset();
            s.phase = app::RecordingPhase::idle;
        });
    }
    void pause() override
    {
        ++pauses;
        if (app::mayPause(inputs()))
            change([](State& s) { s.phase = app::RecordingPhase::paused; });
    }
    void resume() override
    {
        ++resumes;
        if (app::mayResume(inputs()))
            change([](State& s) { s.phase = app::RecordingPhase::recording; });
    }
    void stop() override
    {
        ++stops;
        // The real stopMove decides. A cancelled countdown goes through resetToIdle, so resets
        // goes up too. Any other move changes nothing.
        switch (app::stopMove(inputs())) {
        case app::RecordingStopMove::cancelCountdown: resetToIdle(); break;
        case app::RecordingStopMove::finish: change([](State& s) { s.phase = app::RecordingPhase::finishing; }); break;
        default: break;
        }
    }
    void confirm() override
    {
        ++confirms;
        // With no question pending, only the counter changes.
        if (!m_state.confirmation)
            return;
        // Copied before change() clears it. Any quit reply is left waiting, so hasQuitReply stays
        // true after a confirmed quit.
        const auto pending = *m_state.confirmation;
        change([](State& s) { s.confirmation.reset(); });
        confirmed.push_back(pending);
    }
    void cancelConfirmation() override
    {
        // Read before clearing. Observers are told even when nothing was pending.
        const auto pending = m_state.confirmation;
        change([](State& s) { s.confirmation.reset(); });
        if (pending == app::RecordingConfirmation::quit && m_quitReply) {
            // The reply is moved out and cleared before it is called, so a reply that calls
            // requestQuit again can store a new one. false answers that the quit is refused.
            auto reply = std::move(*m_quitReply);
            m_quitReply.reset();
            reply(false);
        }
    }
    void setConfirmation(app::RecordingConfirmation confirmation) override
    {
        // Replaces any pending question, with no guard.
        change([&](State& s) { s.confirmation = confirmation; });
    }
    void setShowingGuide(bool showing) override
    {
        change([&](State& s) { s.showingGuide = showing; });
    }
    void selectTarget(app::RecordingTarget target) override
    {
        selected = target;
        // The phase becomes idle whatever it was before.
        change([&](State& s) {
            s.target = std::move(target);
            s.phase = app::RecordingPhase::idle;
        });
    }
    void rejectTarget(std::string message) override
    {
        rejections.push_back(message);
        // Clears the target and fails the phase, so canBeginTake sees no target.
        change([&](State& s) {
            s.target.reset();
            s.errorMessage = std::move(message);
            s.phase = app::RecordingPhase::failed;
        });
    }
    // Records the folder; a test plays the session's answer with change().
    void recover(std::filesystem::path takeFolder) override
    {
        if (canBeginTake())
            recovered.push_back(std::move(takeFolder));
    }
    void dismissCleanupNotice(std::filesystem::path folder) override
    {
        if (!canBeginTake())
            return;
        dismissedCleanups.push_back(folder);
        // std::erase removes every entry equal to the folder, not just the first.
        change([&](State& s) { std::erase(s.cleanupDirectories, folder); });
    }
    void setExcludedWindowIDs(ExcludedWindowIDs provider) override { excludedWindowIDs = std::move(provider); }
    void setPreferences(app::RecordingPreferences preferences) override
    {
        ++preferenceSaves;
        storedPreferences.push_back(preferences);
        // The save callback runs before the state changes, so during it state() still holds the
        // old preferences.
        if (savePreferences)
            savePreferences(preferences);
        change([&](State& s) { s.preferences = std::move(preferences); });
    }
    std::vector<app::RecordingMicrophone> discoverMicrophones() const override
    {
        ++microphoneLookups;
        // Returns a copy, so callers cannot change the list the test set up.
        return microphones;
    }
    std::set<std::uint32_t> currentExcludedWindowIDs() const override
    {
        return excludedWindowIDs ? excludedWindowIDs() : std::set<std::uint32_t>{};
    }
    void chooseSource(std::function<void(bool)> done) override
    {
        ++chooseSourceCalls;
        // A refused call answers false at once, without a state change or a notice to observers.
        if (!canBeginTake()) {
            done(false);
            return;
        }
        // Stored before change(), so observers already see sourceLoadPending() as true.
        m_pendingSourceLoad = std::move(done);
        // Clears the previous error, remedy and content, so a failed earlier load leaves no trace
        // while selecting.
        change([](State& s) {
            s.errorMessage.reset();
            s.settingsRemedy.reset();
            s.content.reset();
            s.phase = app::RecordingPhase::selecting;
        });
        if (!holdSourceLoad)
            finishChooseSource();
    }
    bool sourceLoadPending() const { return static_cast<bool>(m_pendingSourceLoad); }
    void finishChooseSource()
    {
        // Nulled explicitly after the move, because a moved-from std::function is not guaranteed
        // to be empty. With nothing pending, the call still applies sourceLoad but calls no
        // callback.
        auto done = std::move(m_pendingSourceLoad);
        m_pendingSourceLoad = nullptr;
        const bool loaded = sourceLoad.content.has_value();
        change([&](State& s) {
            if (loaded) {
                s.content = sourceLoad.content;
                s.phase = app::RecordingPhase::idle;
                return;
            }
            // A failed load also drops the chosen target, so recording needs a new choice.
            s.target.reset();
            s.errorMessage = sourceLoad.failure;
            s.settingsRemedy = sourceLoad.remedy;
            s.phase = app::RecordingPhase::failed;
        });
        // The callback runs only after observers have seen the new phase.
        if (done)
            done(loaded);
    }

private:
    // Relies on the phase enum's order: the phases after countdown and up to finishing (starting,
    // recording, pausing, paused, resuming, finishing) count as capturing, and needsStopRetry
    // counts in any phase. hasFiles always equals hasCapture.
    app::RecordingGuardInputs inputs() const
    {
        // A capture and the take's files exist from the countdown's end until the take settles.
        const bool capturing = m_state.needsStopRetry || (m_state.phase > app::RecordingPhase::countdown &&
                                                          m_state.phase <= app::RecordingPhase::finishing);
        return {.phase = m_state.phase,
                .needsStopRetry = m_state.needsStopRetry,
                .hasCapture = capturing,
                .hasConfirmation = m_state.confirmation.has_value(),
                .hasQuitReply = m_quitReply.has_value(),
                .hasTarget = m_state.target.has_value(),
                .hasActivePreferences = m_state.activePreferences.has_value(),
                .hasFiles = capturing};
    }
    void announce()
    {
        // Iterates over a copy, so observers may add or remove observers during the call. One
        // removed by an earlier observer is skipped; one added now waits for the next change.
        const auto observers = m_observers;
        for (const auto& [id, observer] : observers) {
            if (m_observers.contains(id))
                observer();
        }
    }

    State m_state;
    std::function<void(bool)> m_pendingSourceLoad;
    std::optional<std::function<void(bool)>> m_quitReply;
    std::map<ObserverID, std::function<void()>> m_observers;
    ObserverID m_next = 1;
};

} // namespace kestrova::test
