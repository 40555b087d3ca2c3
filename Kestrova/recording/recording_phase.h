// The phases a recording session passes through, the kinds of source it records and the
// floating toolbar's two layouts. Pure; any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kestrova::app {

// In declaration order; "countdown to finishing" and similar ranges mean this order.
enum class RecordingPhase { idle, selecting, countdown, starting, recording, pausing, paused, resuming, finishing, saved, failed };

inline constexpr std::array kAllRecordingPhases = {
    RecordingPhase::idle,    RecordingPhase::selecting, RecordingPhase::countdown, RecordingPhase::starting,
    RecordingPhase::recording, RecordingPhase::pausing, RecordingPhase::paused,    RecordingPhase::resuming,
    RecordingPhase::finishing, RecordingPhase::saved,   RecordingPhase::failed,
};

// The case name ("idle" … "failed"); never stored.
std::string_view rawValue(RecordingPhase phase);
std::optional<RecordingPhase> recordingPhaseFromRaw(std::string_view text);
// The status title the toolbar shows for the phase.
std::string_view title(RecordingPhase phase);

enum class RecordingMode { display, window, app, area };
inline constexpr std::array kAllRecordingModes = {RecordingMode::display, RecordingMode::window, RecordingMode::app,
                                                  RecordingMode::area};
std::string_view rawValue(RecordingMode mode);
std::optional<RecordingMode> recordingModeFromRaw(std::string_view text);

enum class RecordingToolbarLayout { expanded, compact };
inline constexpr std::array kAllRecordingToolbarLayouts = {RecordingToolbarLayout::expanded,
                                                           RecordingToolbarLayout::compact};
std::string_view rawValue(RecordingToolbarLayout layout);
std::optional<RecordingToolbarLayout> recordingToolbarLayoutFromRaw(std::string_view text);

} // namespace kestrova::app
