// What one take records: the source kind, its display, window or process, an optional area
// of the display, and the title the toolbar shows. Plain values; any thread.
#pragma once

#include "Kestrova/recording/recording_phase.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::app {

// Points or pixels as doubles; origin at the display's top left.
struct RecordingSize {
    double width = 0;
    double height = 0;
    bool operator==(const RecordingSize&) const = default;
};

struct RecordingRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const RecordingRect&) const = default;
};

struct RecordingTarget {
    RecordingMode mode = RecordingMode::display;
    std::uint32_t displayID = 0;                 // also for window and app targets
    std::optional<std::uint32_t> windowID;       // window targets
    std::optional<std::int32_t> applicationPID;  // app targets
    std::optional<RecordingRect> area;           // area targets, in the display's points
    std::string title;

    // "<mode>-<display>-<window>-<pid>", an absent number written as 0; neither the area nor
    // the title takes part, so two area targets on one display are the same source.
    std::string id() const;
    bool operator==(const RecordingTarget&) const = default;
};

} // namespace kestrova::app
