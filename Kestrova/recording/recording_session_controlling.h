// What the recording windows read of the one recording session and ask of it. The toolbar,
// its controls and the panel controller see only this, so they run against the real session
// (which implements it) and against a test double alike. GUI thread only.
#pragma once

#include "Kestrova/recording/recording_session_state.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrova::app {

class RecordingSessionControlling {
public:
    using ObserverID = std::uint64_t;
    // The window numbers that every capture leaves out.
    using ExcludedWindowIDs = std::function<std::set<std::uint32_t>()>;

    virtual ~RecordingSessionControlling() = default;

    // The published state; each change is announced to the observers once it is applied.
    virtual const RecordingSessionState& state() const = 0;
    virtual ObserverID addObserver(std::function<void()> observer) = 0;
    virtual void removeObserver(ObserverID id) = 0;

    // Derived values; no effects.
    virtual bool canBeginTake() const = 0;
    virtual bool canStop() const = 0;
    // The application's quit request waits for its answer.
    virtual bool hasQuitReply() const = 0;
    virtual std::string elapsedText() const = 0;
    virtual std::string statusText() const = 0;
    virtual std::string targetSummary() const = 0;
    virtual std::string audioSummary() const = 0;
    virtual std::string outputSizeText() const = 0;
    virtual RecordingToolbarLayout displayedLayout() const = 0;
    virtual bool hasPendingLayoutChange() const = 0;

    // Begins the countdown when a take may begin and a target is chosen; else nothing.
    virtual void start() = 0;
    // Only during a countdown with no capture: back to idle.
    virtual void resetToIdle() = 0;
    // These four return at once; what follows arrives as published changes. A call in a
    // phase that does not fit is ignored, so a late second press changes nothing.
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    // Acts on the pending question after clearing it; nothing when none is pending.
    virtual void confirm() = 0;
    // Drops the pending question; a pending quit is answered false.
    virtual void cancelConfirmation() = 0;
    // Raises a question, replacing a pending one.
    virtual void setConfirmation(RecordingConfirmation confirmation) = 0;
    virtual void setShowingGuide(bool showing) = 0;
    virtual void selectTarget(RecordingTarget target) = 0;
    virtual void rejectTarget(std::string message) = 0;
    // Stores the whole record at once; a running take keeps the copy it started with.
    virtual void setPreferences(RecordingPreferences preferences) = 0;
    // Joins and publishes a kept take folder when a take may begin; else nothing. Returns at
    // once; the outcome arrives as published changes.
    virtual void recover(std::filesystem::path takeFolder) = 0;
    // Forgets one cleanup reminder when a take may begin; no file is touched.
    virtual void dismissCleanupNotice(std::filesystem::path folder) = 0;
    // Installed once by the panel controller; the provider is called on the GUI thread.
    virtual void setExcludedWindowIDs(ExcludedWindowIDs provider) = 0;

    // The audio inputs on offer now, in the sound server's order; asked each time a list is built.
    virtual std::vector<RecordingMicrophone> discoverMicrophones() const = 0;
    // What the installed provider answers now; empty without one.
    virtual std::set<std::uint32_t> currentExcludedWindowIDs() const = 0;
    // Loads what can be recorded into the published content, checking screen access first;
    // `done` later gets whether it was loaded (false at once when no take may begin).
    virtual void chooseSource(std::function<void(bool loaded)> done) = 0;
};

// Countdown to finishing, or a save still to be retried.
bool isTakeActive(const RecordingSessionControlling& session);

} // namespace kestrova::app
