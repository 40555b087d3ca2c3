/*
 * Turns a recording target into a capture filter checked against the displays and windows the
 * desktop currently offers, and tells whether a target is still worth recording.
 * makeX11CaptureFilter looks up the display first and then branches on the mode. A window must be
 * offered and not excluded. An app needs a non-excluded window of its process touching the
 * display. A display or area capture has its area validated against the display size. The excluded
 * set is trimmed per mode, so the grabber gets only the ids it must act on. isX11SourceAvailable
 * applies a stricter visibility test and reports display and area targets as available.
 */
#include "Kestrova/recording/capture/x11_capture_filter.h"

#include "Kestrova/recording/recording_geometry.h"

namespace kestrova::app {

std::expected<X11CaptureFilter, RecordingError> makeX11CaptureFilter(const X11ShareableContent& content,
                                                                     const RecordingTarget& target,
                                                                     const std::set<std::uint32_t>& excludedWindowIDs)
{
    // Both failures are built once so every early return below shares them.
    const auto unavailable = std::unexpected(RecordingError::of(RecordingError::Code::sourceUnavailable));
    const auto invalidArea = std::unexpected(RecordingError::of(RecordingError::Code::invalidArea));
    // The display is needed in every mode, window captures included, so an unknown displayID fails
    // before the mode is looked at.
    const X11Display* display = content.display(target.displayID);
    if (!display) return unavailable;

    X11CaptureFilter filter;
    filter.display = *display;
    filter.excludedWindowIDs = excludedWindowIDs;
    switch (target.mode) {
    case RecordingMode::window: {
        // A null from content.window means the window is not among the offered ones; an excluded
        // target window fails just like a missing one.
        if (!target.windowID || excludedWindowIDs.contains(*target.windowID) || !content.window(*target.windowID))
            return unavailable;
        filter.kind = X11CaptureFilter::Kind::window;
        filter.windowID = *target.windowID;
        // A window picture holds only that window; nothing to leave out.
        filter.excludedWindowIDs.clear();
        return filter;
    }
    case RecordingMode::app: {
        if (!target.applicationPID) return unavailable;
        bool hasWindow = false;
        // The loop goes over every window; once hasWindow is true, the short-circuit skips the
        // remaining tests.
        for (const X11Window& window : content.windows)
            hasWindow = hasWindow
                        || (window.processID == target.applicationPID && window.frame.intersects(display->frame)
                            && !excludedWindowIDs.contains(window.windowID));
        if (!hasWindow) return unavailable;
        filter.kind = X11CaptureFilter::Kind::app;
        filter.processID = *target.applicationPID;
        // Only the app's own excluded windows matter: others are never painted.
        std::erase_if(filter.excludedWindowIDs, [&](std::uint32_t id) {
            const X11Window* window = content.window(id);
            return !window || window->processID != target.applicationPID;
        });
        return filter;
    }
    case RecordingMode::display:
    case RecordingMode::area:
        if (target.area) {
            // The area is checked against the display's size only, in display-local coordinates;
            // the display's position plays no part.
            const auto valid = validateRecordingArea(
                *target.area, {static_cast<double>(display->frame.width), static_cast<double>(display->frame.height)});
            if (!valid) return std::unexpected(valid.error());
            // A clipped area is not the area the user chose.
            if (*valid != *target.area) return invalidArea;
            // The casts truncate fractional coordinates toward zero, e.g. an x of 10.7 becomes 10;
            // the rectangle stays display-local and is offset by the display frame only when
            // frames are grabbed.
            filter.sourceRect = X11Rect{static_cast<int>(target.area->x), static_cast<int>(target.area->y),
                                        static_cast<int>(target.area->width), static_cast<int>(target.area->height)};
        } else if (target.mode == RecordingMode::area) {
            return invalidArea;
        }
        filter.kind = X11CaptureFilter::Kind::display;
        return filter;
    }
    // Reached only for a mode value outside the listed enumerators.
    return unavailable;
}

bool isX11SourceAvailable(const X11ShareableContent& content, const RecordingTarget& target,
                          const std::set<std::uint32_t>& excludedWindowIDs)
{
    // A window counts only when it is active, in the normal layer, wider and taller than one
    // pixel, and not excluded; e.g. a 1 × 200 window is ignored.
    auto candidate = [&](const X11Window& window) {
        if (!window.isActive || window.layer != kX11LayerNormal) return false;
        if (window.frame.width <= 1 || window.frame.height <= 1) return false;
        if (excludedWindowIDs.contains(window.windowID)) return false;
        return true;
    };
    // For an app, only its own windows count; a window target is whoever owns it.
    auto owned = [&](const X11Window& window) {
        // A window with a non-zero process id counts when it matches the target's PID; a window
        // without one counts only when the target has no PID either.
        return window.processID ? target.applicationPID == window.processID : !target.applicationPID;
    };
    switch (target.mode) {
    case RecordingMode::window:
        // In window mode neither the display nor ownership is consulted, only the window itself.
        if (!target.windowID) return false;
        for (const X11Window& window : content.windows)
            if (window.windowID == *target.windowID && candidate(window)) return true;
        return false;
    case RecordingMode::app: {
        const X11Display* display = content.display(target.displayID);
        if (!display) return false;
        for (const X11Window& window : content.windows)
            if (candidate(window) && owned(window) && window.frame.intersects(display->frame)) return true;
        return false;
    }
    case RecordingMode::display:
    case RecordingMode::area:
        // Display and area targets are not checked here; their area is validated when the filter
        // is made.
        return true;
    }
    return true;
}

} // namespace kestrova::app
