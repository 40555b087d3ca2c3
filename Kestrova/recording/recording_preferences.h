// The user's recording settings, their stored JSON form under one preferences key, and the
// rules that keep every field to an allowed value. Plain value; any thread.
#pragma once

#include "Kestrova/recording/recording_phase.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::base {
struct UserFolders;
}

namespace kestrova::presets {
class Preferences;
class PreferenceSource;
} // namespace kestrova::presets

namespace kestrova::app {

inline constexpr std::string_view kRecordingPreferencesKey = "screenRecording.preferences.v1";

struct RecordingPreferences {
    RecordingToolbarLayout layout = RecordingToolbarLayout::expanded;
    bool systemAudio = false;
    std::optional<std::string> microphoneID; // a device's unique identifier; none: no microphone
    bool showsCursor = true;
    bool showsClicks = false;
    std::int64_t countdown = 3;              // seconds: 0, 3, 5 or 10
    std::int64_t framesPerSecond = 30;       // 30 or 60
    std::int64_t maximumDimension = 1920;    // pixels of the longer side: 1920, 2560 or 3840
    std::string destinationPath;             // absolute, or empty for the default folder

    // Replaces each field outside its allowed values with its default; an empty microphone
    // becomes none and a relative destination empty.
    void normalize();

    // The stored value, normalized. A missing or undecodable entry, or one lacking any key but
    // microphoneID, gives the defaults whole; nothing is logged and the entry stays as it is.
    static RecordingPreferences load(const presets::PreferenceSource& store);
    // Stores the value as it is (not normalized) as the UTF-8 JSON data of the nine keys.
    void store(presets::Preferences& store) const;

    // The folder at destinationPath, else "Kestrova Recordings" in the user's videos folder.
    // Nothing is created.
    std::filesystem::path defaultDestination(const base::UserFolders& folders) const;

    // The JSON object text, microphoneID left out when absent.
    std::string encodeJSON() const;
    // nullopt when the text is not an object with every required key of the right type.
    static std::optional<RecordingPreferences> decodeJSON(std::string_view text);

    bool operator==(const RecordingPreferences&) const = default;
};

bool isAllowedCountdown(std::int64_t seconds);
bool isAllowedFramesPerSecond(std::int64_t framesPerSecond);
bool isAllowedMaximumDimension(std::int64_t pixels);

} // namespace kestrova::app
