// What the recording controls show for the session's state: the time display, which of
// Record, Cancel, Resume, Pause and Stop appear and which are enabled. One pure function, so
// the buttons, their accessibility and the tests agree. GUI thread (reads the session).
#pragma once

#include "Kestrova/recording/recording_session_controlling.h"

#include <string>

namespace kestrova::app {

struct RecordingControlsContent {
    // The controls row replaces the source picker while a take is active.
    bool showsControlsRow = false;
    std::string timeText;
    std::string timeValue; // the time display's accessibility value
    std::string cancelTitle;
    bool showsCancel = false; // countdown only, alone
    bool showsResume = false;
    bool showsPause = false;
    bool showsStop = false;
    bool pauseEnabled = false;
    bool stopEnabled = false;
    bool escapeCancelsCountdown = false;
    // The capture controls beside the source picker, Record last among them.
    bool captureControlsEnabled = false; // the whole row, off while choosing a source
    bool recordEnabled = false;

    bool operator==(const RecordingControlsContent&) const = default;
};

RecordingControlsContent recordingControlsContent(const RecordingSessionControlling& session);

} // namespace kestrova::app
