// Which pictures a capture takes for a target: the target looked up in what the desktop offers,
// with the recording controls' own windows left out. Pure over the content; any thread.
#pragma once

#include "Kestrova/recording/capture/x11_frame_grabber.h"
#include "Kestrova/recording/capture/x11_shareable_content.h"
#include "Kestrova/recording/recording_error.h"
#include "Kestrova/recording/recording_target.h"

#include <expected>
#include <set>

namespace kestrova::app {

// sourceUnavailable when the display, the window or the app (with a window of its own on the
// display that is not excluded) is not offered or the window is excluded; invalidArea when an
// area is missing, sticks out of the display or is too small.
[[nodiscard]] std::expected<X11CaptureFilter, RecordingError> makeX11CaptureFilter(const X11ShareableContent& content,
                                                                     const RecordingTarget& target,
                                                                     const std::set<std::uint32_t>& excludedWindowIDs);

// Whether the target can still be recorded: windows count only when mapped, in the normal
// layer, larger than 1 × 1 and not excluded.
bool isX11SourceAvailable(const X11ShareableContent& content, const RecordingTarget& target,
                          const std::set<std::uint32_t>& excludedWindowIDs);

} // namespace kestrova::app
