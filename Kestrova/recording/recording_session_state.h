// The published state of a recording session: every value the recording controls read and
// watch. A plain value; the session owns the one live copy on the GUI thread.
#pragma once

#include "Kestrova/recording/recording_preferences.h"
#include "Kestrova/recording/recording_shareable_content.h"
#include "Kestrova/recording/recording_target.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

// The question the user must answer before the session acts.
enum class RecordingConfirmation { restart, discard, quit };

// The settings shortcut offered beside an error.
enum class RecordingSettingsRemedy { permission, microphone };
std::string_view rawValue(RecordingSettingsRemedy remedy);

// Linear levels from 0 to 1.
struct RecordingAudioLevels {
    double system = 0;
    double microphone = 0;
    bool operator==(const RecordingAudioLevels&) const = default;
};

struct RecordingSessionState {
    RecordingPreferences preferences;
    RecordingPhase phase = RecordingPhase::idle;
    std::optional<RecordingTarget> target;
    std::optional<RecordingShareableContent> content;
    std::optional<std::string> errorMessage;
    std::optional<RecordingSettingsRemedy> settingsRemedy;
    std::optional<std::filesystem::path> savedURL;
    std::optional<std::string> recoverySummary;
    std::optional<std::filesystem::path> recoveryDirectory;
    double elapsed = 0; // seconds recorded in the take
    std::int64_t countdownRemaining = 0;
    bool waitingForMicrophonePermission = false;
    std::optional<RecordingPreferences> activePreferences; // the running take's normalized copy
    RecordingAudioLevels audioLevels;
    std::optional<RecordingSize> outputSize; // pixels of the take's captures
    bool needsStopRetry = false;
    // The take's capture failed: stopping it cannot save the take, however long it takes.
    bool captureFailed = false;
    std::vector<std::filesystem::path> unfinishedTakes;
    std::vector<std::filesystem::path> cleanupDirectories;
    bool showingGuide = false;
    std::optional<RecordingConfirmation> confirmation;
    std::optional<std::int64_t> recordedFrameRate; // the running take's frames per second

    bool operator==(const RecordingSessionState&) const = default;
};

} // namespace kestrova::app
