/*
 * Turns the recording enums into their case-name text and back, and maps each phase to its toolbar
 * title from recording_texts.h. Parsing is a linear search over the kAll arrays that compares each
 * member's rawValue with the text. It therefore finds only values listed in those arrays, and the
 * match is exact and case-sensitive.
 */
#include "Kestrova/recording/recording_phase.h"

#include "Kestrova/recording/recording_texts.h"

namespace kestrova::app {

namespace {
// Returns the first match. The rawValue names are distinct, so at most one can match.
template <typename Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<Enum, N>& all, std::string_view text)
{
    for (Enum value : all) {
        if (rawValue(value) == text)
            return value;
    }
    return std::nullopt;
}
} // namespace

std::string_view rawValue(RecordingPhase phase)
{
    switch (phase) {
    case RecordingPhase::idle: return "idle";
    case RecordingPhase::selecting: return "selecting";
    case RecordingPhase::countdown: return "countdown";
    case RecordingPhase::starting: return "starting";
    case RecordingPhase::recording: return "recording";
    case RecordingPhase::pausing: return "pausing";
    case RecordingPhase::paused: return "paused";
    case RecordingPhase::resuming: return "resuming";
    case RecordingPhase::finishing: return "finishing";
    case RecordingPhase::saved: return "saved";
    case RecordingPhase::failed: return "failed";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return {};
}

std::optional<RecordingPhase> recordingPhaseFromRaw(std::string_view text)
{
    // Text such as "Idle" or " idle" gives nullopt.
    return fromRaw(kAllRecordingPhases, text);
}

std::string_view title(RecordingPhase phase)
{
    switch (phase) {
    case RecordingPhase::idle: return kPhaseIdleTitle;
    case RecordingPhase::selecting: return kPhaseSelectingTitle;
    case RecordingPhase::countdown: return kPhaseCountdownTitle;
    case RecordingPhase::starting: return kPhaseStartingTitle;
    case RecordingPhase::recording: return kPhaseRecordingTitle;
    case RecordingPhase::pausing: return kPhasePausingTitle;
    case RecordingPhase::paused: return kPhasePausedTitle;
    case RecordingPhase::resuming: return kPhaseResumingTitle;
    case RecordingPhase::finishing: return kPhaseFinishingTitle;
    case RecordingPhase::saved: return kPhaseSavedTitle;
    case RecordingPhase::failed: return kPhaseFailedTitle;
    }
    return {};
}

std::string_view rawValue(RecordingMode mode)
{
    switch (mode) {
    case RecordingMode::display: return "display";
    case RecordingMode::window: return "window";
    case RecordingMode::app: return "app";
    case RecordingMode::area: return "area";
    }
    return {};
}

std::optional<RecordingMode> recordingModeFromRaw(std::string_view text)
{
    return fromRaw(kAllRecordingModes, text);
}

std::string_view rawValue(RecordingToolbarLayout layout)
{
    switch (layout) {
    case RecordingToolbarLayout::expanded: return "expanded";
    case RecordingToolbarLayout::compact: return "compact";
    }
    return {};
}

std::optional<RecordingToolbarLayout> recordingToolbarLayoutFromRaw(std::string_view text)
{
    return fromRaw(kAllRecordingToolbarLayouts, text);
}

} // namespace kestrova::app
