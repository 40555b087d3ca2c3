/*
 * Derives everything the controls show from the session's state and a few of its queries, with no
 * side effects, so the same state always gives equal content.
 */
#include "Kestrova/recording/panel/recording_controls_content.h"

#include "Kestrova/recording/panel/recording_panel_texts.h"

namespace kestrova::app {

namespace texts = recording_panel_texts;

RecordingControlsContent recordingControlsContent(const RecordingSessionControlling& session)
{
    const RecordingSessionState& state = session.state();
    const bool countdown = state.phase == RecordingPhase::countdown;
    RecordingControlsContent content;
    content.showsControlsRow = isTakeActive(session);

    // The permission wait comes before the countdown, for both the time display and the cancel
    // title.
    if (state.waitingForMicrophonePermission) {
        content.timeText = texts::kPermissionTime;
        content.timeValue = texts::kPermissionTimeValue;
    } else if (countdown) {
        // During the countdown the display shows the seconds left, for example 3, and
        // countdownValue supplies the accessible value.
        content.timeText = std::to_string(state.countdownRemaining);
        content.timeValue = texts::countdownValue(state.countdownRemaining);
    } else {
        content.timeText = session.elapsedText();
        content.timeValue = content.timeText;
    }
    content.cancelTitle = state.waitingForMicrophonePermission ? texts::kCancelSetupTitle : texts::kCancelCountdownTitle;

    content.showsCancel = countdown;
    content.showsResume = !countdown && state.phase == RecordingPhase::paused;
    content.showsPause = !countdown && state.phase != RecordingPhase::paused;
    content.showsStop = !countdown;
    content.pauseEnabled = state.phase == RecordingPhase::recording;
    content.stopEnabled = session.canStop();
    // A pending question takes Escape for its own cancel, so the countdown gives it up while one
    // is shown.
    content.escapeCancelsCountdown = countdown && !state.confirmation.has_value();

    content.captureControlsEnabled = state.phase != RecordingPhase::selecting;
    content.recordEnabled = session.canBeginTake() && state.target.has_value();
    return content;
}

} // namespace kestrova::app
