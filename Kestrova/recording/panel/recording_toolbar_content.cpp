/*
 * Turns the session's state into row visibility and enabled flags, the pill's tint, and the
 * toolbar's width, with no widgets involved. The view calls recordingToolbarRows and
 * recordingPillTint on each refresh, and narrowestScreenWidth then recordingToolbarWidth for its
 * width. A pending confirmation disables the guide button, the take actions and the recovery row,
 * but not the notice lists, which follow canBeginTake instead.
 */
#include "Kestrova/recording/panel/recording_toolbar_content.h"

#include <algorithm>

namespace kestrova::app {

RecordingToolbarRows recordingToolbarRows(const RecordingSessionControlling& session, bool hasHandoffNotice)
{
    const RecordingSessionState& state = session.state();
    const bool active = isTakeActive(session);
    // Narrower than active: take actions need recording or paused, while the controls and meters
    // show for any active take.
    const bool recordingOrPaused = state.phase == RecordingPhase::recording || state.phase == RecordingPhase::paused;
    const bool asking = state.confirmation.has_value();

    RecordingToolbarRows rows;
    rows.controls = active;
    rows.outputSize = !session.outputSizeText().empty();
    rows.meters = active;
    rows.takeActions = recordingOrPaused;
    // The unfinished-take list and the cleanup list only show between takes, even if the state
    // holds entries during one.
    rows.unfinishedTakes = !active && !state.unfinishedTakes.empty();
    rows.cleanup = !active && !state.cleanupDirectories.empty();
    rows.error = state.errorMessage.has_value();
    // NOTE: only the microphone has a settings program to open here; the desktop asks for screen
    // sharing itself, so a refused screen remedy offers no button.
    rows.remedy = !active && state.settingsRemedy == RecordingSettingsRemedy::microphone;
    // The recovery row needs a recovery directory, the failed phase and no pending stop retry; any
    // one missing hides it.
    rows.recoveryRow =
        state.recoveryDirectory.has_value() && state.phase == RecordingPhase::failed && !state.needsStopRetry;
    rows.savedTake = state.savedURL.has_value();
    rows.handoffNotice = hasHandoffNotice;
    rows.pendingLayout = session.hasPendingLayoutChange();
    rows.confirmation = asking;
    rows.guide = state.showingGuide;
    rows.guideButtonEnabled = !asking;
    rows.takeActionsEnabled = !asking;
    rows.recoveryRowEnabled = !asking;
    // Separate from the confirmation: the lists may still be enabled while a question is asked, as
    // long as a take could begin.
    rows.noticeListsEnabled = session.canBeginTake();
    return rows;
}

RecordingPillTint recordingPillTint(RecordingPhase phase)
{
    switch (phase) {
    case RecordingPhase::recording: return RecordingPillTint::red;
    case RecordingPhase::paused:
    case RecordingPhase::failed: return RecordingPillTint::orange;
    case RecordingPhase::saved: return RecordingPillTint::green;
    // Every other phase, including the countdown and setup phases, falls to grey.
    default: return RecordingPillTint::grey;
    }
}

double narrowestScreenWidth(const std::vector<double>& visibleWidths)
{
    // With no screens reported the fallback width stands in, so the toolbar still gets a finite
    // width.
    if (visibleWidths.empty())
        return kNoScreenWidth;
    // For widths {1920, 1280, 1680} this returns 1280.
    return *std::ranges::min_element(visibleWidths);
}

double recordingToolbarWidth(RecordingToolbarLayout layout, double scale, double availableWidth)
{
    const double base = layout == RecordingToolbarLayout::expanded ? kExpandedToolbarWidth : kCompactToolbarWidth;
    // Compact at scale 1.5 on 1000 points gives min(952, 930) = 930; on 800 points it gives
    // min(752, 930) = 752. The margin is taken off the screen width, not scaled.
    return std::min(availableWidth - kToolbarScreenMargin, base * scale);
}

} // namespace kestrova::app
