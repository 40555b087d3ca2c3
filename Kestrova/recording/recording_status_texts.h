// The recording controls' lines, each one pure function of the session's published state:
// status, elapsed time, source, audio, planned or recorded output size, and the toolbar
// layout in force. Pure; any thread (the session calls them on the GUI thread).
#pragma once

#include "Kestrova/recording/recording_session_state.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

// Pixels per point of the screen showing a display; none when no screen shows it.
using RecordingScreenScale = std::function<std::optional<double>(std::uint32_t displayID)>;

// "HH:MM:SS" of the whole seconds; hours are not wrapped (360000 s read 100:00:00).
std::string recordingElapsedText(double elapsed);
std::string recordingStatusText(const RecordingSessionState& state);
// The phase the status shows: the session's own, but failed once the take's capture has failed,
// while its stop still waits for the capture to let go.
RecordingPhase recordingStatusPhase(const RecordingSessionState& state);
// The target's title, and for an area its size and top-left corner in whole points.
std::string recordingTargetSummary(const RecordingSessionState& state);
// The first microphone whose identifier is exactly `uniqueID`.
std::optional<std::string> recordingMicrophoneName(const std::vector<RecordingMicrophone>& microphones,
                                                   std::string_view uniqueID);
// "System audio: Off · Microphone: Off"; a running take's own preferences win.
std::string recordingAudioSummary(const RecordingSessionState& state,
                                  const std::vector<RecordingMicrophone>& microphones);
// "H.264 · W × H pixels · F fps": the captured size once a take records, else the size the
// stored preferences would give the chosen source; empty when it cannot be known.
std::string recordingOutputSizeText(const RecordingSessionState& state, const RecordingScreenScale& screenScale);

// During a take the layout it started with; a layout chosen meanwhile waits for its end.
RecordingToolbarLayout displayedLayout(const RecordingSessionState& state);
bool hasPendingLayoutChange(const RecordingSessionState& state);

} // namespace kestrova::app
