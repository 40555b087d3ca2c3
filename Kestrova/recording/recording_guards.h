// Which moves a recording session may make in each phase: the named phase sets and the
// guard of every operation that starts, stops or interrupts a take. Pure; any thread.
#pragma once

#include "Kestrova/recording/recording_phase.h"

namespace kestrova::app {

bool isMayBeginPhase(RecordingPhase phase); // idle, saved, failed
bool isStoppablePhase(RecordingPhase phase); // recording, paused
bool isBusyPhase(RecordingPhase phase);      // starting, pausing, resuming

// What the guards read of a session.
struct RecordingGuardInputs {
    RecordingPhase phase = RecordingPhase::idle;
    bool needsStopRetry = false;
    bool hasCapture = false;
    bool hasConfirmation = false;
    bool hasQuitReply = false;
    bool hasTarget = false;
    bool hasActivePreferences = false;
    bool hasFiles = false; // the take's files are known
};

// Countdown to finishing, or a save still to be retried: the toolbar's layout, the quit
// question and the monitors all hang on this one test.
bool isTakeRunning(RecordingPhase phase, bool needsStopRetry);
// Nothing new begins while a question or quit reply waits, a capture still exists, or
// outside idle, saved and failed. Guards choosing a source, recovering and dismissing notices.
bool canBeginTake(const RecordingGuardInputs& inputs);
bool canStop(const RecordingGuardInputs& inputs);

bool mayStart(const RecordingGuardInputs& inputs);
bool mayPause(const RecordingGuardInputs& inputs);
bool mayResume(const RecordingGuardInputs& inputs);

enum class RecordingStopMove {
    ignore,
    cancelCountdown, // back to idle before anything was captured
    remember,        // a busy step stops the take when it ends
    finish,          // stop the capture and save the take
};
RecordingStopMove stopMove(const RecordingGuardInputs& inputs);

enum class RecordingInterruptionMove {
    ignore,          // no take running
    cancelCountdown, // back to idle with the reason
    remember,        // busy, saving or a retry pending: stop later
    finish,          // stop now; the reason stays as the error message
};
RecordingInterruptionMove interruptionMove(const RecordingGuardInputs& inputs);

} // namespace kestrova::app
