// What an X11 session offers to record: its RandR monitors and its top-level windows with
// their processes, titles and layers, bottom to top. Read fresh for every capture and source
// check.
#pragma once

#include "Kestrova/recording/capture/x11_connection.h"
#include "Kestrova/recording/recording_target.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

// A rectangle in the root window's pixels (on X11 a point is a pixel).
struct X11Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const X11Rect&) const = default;
    bool intersects(const X11Rect& other) const;
    X11Rect intersected(const X11Rect& other) const; // empty (0 × 0) when apart
    bool isEmpty() const { return width <= 0 || height <= 0; }
};

struct X11Display {
    std::uint32_t displayID = 0; // the monitor's name atom: stable for the session
    std::string name;
    X11Rect frame;
    bool operator==(const X11Display&) const = default;
};

struct X11Window {
    std::uint32_t windowID = 0;           // the client window's XID
    std::optional<std::int32_t> processID; // absent when the server cannot tell
    std::string title;
    X11Rect frame;                         // in root coordinates
    int layer = 0;                         // 0 normal, above it: kept above, docks
    bool isActive = false;                 // mapped (viewable)
    bool operator==(const X11Window&) const = default;
};

struct X11ShareableContent {
    std::vector<X11Display> displays;
    std::vector<X11Window> windows; // bottom to top

    const X11Display* display(std::uint32_t displayID) const;
    const X11Window* window(std::uint32_t windowID) const;
    // Processes that own at least one window, in the order their first window appears.
    std::vector<std::int32_t> applications() const;
};

// Window layers as the stacking list tells them.
inline constexpr int kX11LayerNormal = 0;
inline constexpr int kX11LayerAbove = 3;
inline constexpr int kX11LayerDock = 20;

// Fails with a sentence when the connection is gone.
[[nodiscard]] std::expected<X11ShareableContent, std::string> loadX11ShareableContent(X11Connection& connection);

} // namespace kestrova::app
