/*
 * Decides what a recording session may do from a snapshot of its phase and flags, and keeps no
 * state of its own. The phase-set tests feed canBeginTake and canStop. Those in turn feed the
 * start guard and the stop and interruption choices. The choices test their cases in a fixed
 * order, so the first match wins.
 */
#include "Kestrova/recording/recording_guards.h"

namespace kestrova::app {

bool isMayBeginPhase(RecordingPhase phase)
{
    return phase == RecordingPhase::idle || phase == RecordingPhase::saved || phase == RecordingPhase::failed;
}

bool isStoppablePhase(RecordingPhase phase)
{
    return phase == RecordingPhase::recording || phase == RecordingPhase::paused;
}

bool isBusyPhase(RecordingPhase phase)
{
    return phase == RecordingPhase::starting || phase == RecordingPhase::pausing || phase == RecordingPhase::resuming;
}

bool isTakeRunning(RecordingPhase phase, bool needsStopRetry)
{
    // Relies on the enum's declaration order: countdown through finishing also covers starting,
    // recording, pausing, paused and resuming. A pending retry counts as a running take even in
    // idle.
    return needsStopRetry || (phase >= RecordingPhase::countdown && phase <= RecordingPhase::finishing);
}

bool canBeginTake(const RecordingGuardInputs& inputs)
{
    return isMayBeginPhase(inputs.phase) && !inputs.hasCapture && !inputs.hasConfirmation && !inputs.hasQuitReply;
}

bool canStop(const RecordingGuardInputs& inputs)
{
    return isStoppablePhase(inputs.phase) || isBusyPhase(inputs.phase) || inputs.needsStopRetry;
}

bool mayStart(const RecordingGuardInputs& inputs)
{
    return canBeginTake(inputs) && inputs.hasTarget;
}

bool mayPause(const RecordingGuardInputs& inputs)
{
    return inputs.phase == RecordingPhase::recording && inputs.hasCapture;
}

bool mayResume(const RecordingGuardInputs& inputs)
{
    return inputs.phase == RecordingPhase::paused && inputs.hasActivePreferences;
}

RecordingStopMove stopMove(const RecordingGuardInputs& inputs)
{
    // Countdown is tested first, so it cancels even without files. A busy phase remembers the stop
    // even when files are known. finish needs recording, paused or a retry, plus known files.
    // Selecting, or any case without files, is ignored.
    if (inputs.phase == RecordingPhase::countdown)
        return RecordingStopMove::cancelCountdown;
    if (isBusyPhase(inputs.phase))
        return RecordingStopMove::remember;
    if (canStop(inputs) && inputs.hasFiles)
        return RecordingStopMove::finish;
    return RecordingStopMove::ignore;
}

RecordingInterruptionMove interruptionMove(const RecordingGuardInputs& inputs)
{
    if (!isTakeRunning(inputs.phase, inputs.needsStopRetry))
        return RecordingInterruptionMove::ignore;
    // A retry pending during countdown still cancels, since countdown is tested first. In any
    // other running phase a retry gives remember.
    if (inputs.phase == RecordingPhase::countdown)
        return RecordingInterruptionMove::cancelCountdown;
    if (isBusyPhase(inputs.phase) || inputs.phase == RecordingPhase::finishing || inputs.needsStopRetry)
        return RecordingInterruptionMove::remember;
    return RecordingInterruptionMove::finish;
}

} // namespace kestrova::app
