// Which rows the recording toolbar shows for the session's state, which of them are enabled,
// the status pill's colour, and the toolbar's width. Pure functions of the session and the
// screens, so the view and the tests agree. GUI thread (reads the session).
#pragma once

#include "Kestrova/recording/recording_session_controlling.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

struct RecordingToolbarRows {
    bool controls = false;        // row 3: the controls row, else the source picker
    bool outputSize = false;      // row 5
    bool meters = false;          // row 6
    bool takeActions = false;     // row 7
    bool unfinishedTakes = false; // row 8
    bool cleanup = false;         // row 9
    bool error = false;           // row 10
    bool remedy = false;          // row 11, the microphone's only
    bool recoveryRow = false;     // row 12
    bool savedTake = false;       // row 13
    bool handoffNotice = false;   // row 14
    bool pendingLayout = false;   // row 15
    bool confirmation = false;    // row 16
    bool guide = false;           // row 17
    // What a pending question disables.
    bool guideButtonEnabled = false;
    bool takeActionsEnabled = false;
    bool recoveryRowEnabled = false;
    // The notice lists act only while a take may begin.
    bool noticeListsEnabled = false;

    bool operator==(const RecordingToolbarRows&) const = default;
};

RecordingToolbarRows recordingToolbarRows(const RecordingSessionControlling& session, bool hasHandoffNotice);

enum class RecordingPillTint { grey, red, orange, green };
RecordingPillTint recordingPillTint(RecordingPhase phase);

inline constexpr double kExpandedToolbarWidth = 520;
inline constexpr double kCompactToolbarWidth = 620;
inline constexpr double kToolbarScreenMargin = 48;
inline constexpr double kNoScreenWidth = 1440;

// The smallest of the screens' visible widths; 1440 points without a screen.
double narrowestScreenWidth(const std::vector<double>& visibleWidths);
// min(availableWidth − 48, base × scale), the base being 520 expanded and 620 compact.
double recordingToolbarWidth(RecordingToolbarLayout layout, double scale, double availableWidth);

} // namespace kestrova::app
