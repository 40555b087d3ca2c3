// What the desktop offers to record, as last loaded for the source chooser: its displays and
// windows with their sizes in points. Plain values; any thread.
#pragma once

#include "Kestrova/recording/recording_target.h"

#include <cstdint>
#include <vector>

namespace kestrova::app {

struct RecordingDisplayInfo {
    std::uint32_t displayID = 0;
    RecordingSize frame; // points
    bool operator==(const RecordingDisplayInfo&) const = default;
};

struct RecordingWindowInfo {
    std::uint32_t windowID = 0;
    RecordingSize frame; // points
    bool operator==(const RecordingWindowInfo&) const = default;
};

struct RecordingShareableContent {
    std::vector<RecordingDisplayInfo> displays;
    std::vector<RecordingWindowInfo> windows;
    bool operator==(const RecordingShareableContent&) const = default;
};

// An audio input a user can choose, in the order the sound server lists them.
struct RecordingMicrophone {
    std::string uniqueID;
    std::string localizedName;
    bool operator==(const RecordingMicrophone&) const = default;
};

} // namespace kestrova::app
