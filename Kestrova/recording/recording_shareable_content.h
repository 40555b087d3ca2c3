// What the desktop offers to record, as last loaded for the source chooser: its displays,
// windows and applications with their places in points. Plain values; any thread.
#pragma once

#include "Kestrova/recording/recording_target.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

struct RecordingDisplayInfo {
    std::uint32_t displayID = 0;
    RecordingSize frame; // points
    // The frame's top left on the desktop, in points.
    double x = 0;
    double y = 0;
    std::string name; // the monitor's own name; empty when unknown
    bool operator==(const RecordingDisplayInfo&) const = default;
};

struct RecordingWindowInfo {
    std::uint32_t windowID = 0;
    RecordingSize frame; // points
    // The frame's top left on the desktop, in points.
    double x = 0;
    double y = 0;
    int windowLayer = 0; // 0 for ordinary windows
    std::optional<std::string> title;
    std::optional<std::int32_t> owningProcessID; // absent when no application owns it
    bool operator==(const RecordingWindowInfo&) const = default;
};

struct RecordingApplicationInfo {
    std::int32_t processID = 0;
    std::string applicationName;
    bool operator==(const RecordingApplicationInfo&) const = default;
};

struct RecordingShareableContent {
    std::vector<RecordingDisplayInfo> displays;
    std::vector<RecordingWindowInfo> windows;
    std::vector<RecordingApplicationInfo> applications;
    bool operator==(const RecordingShareableContent&) const = default;
};

// An audio input a user can choose, in the order the sound server lists them.
struct RecordingMicrophone {
    std::string uniqueID;
    std::string localizedName;
    bool operator==(const RecordingMicrophone&) const = default;
};

} // namespace kestrova::app
