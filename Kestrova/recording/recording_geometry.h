// The two size rules of recording: which chosen areas are usable, and how large the video
// of a source is in pixels. Pure; any thread.
#pragma once

#include "Kestrova/recording/recording_error.h"
#include "Kestrova/recording/recording_target.h"

#include <cstdint>
#include <expected>

namespace kestrova::app {

// Smallest usable area side, in points; 16 itself is allowed.
inline constexpr double kMinimumRecordingAreaSide = 16;

// The part of `area` that lies on the display, when every number is finite, both sizes are
// positive and that part is at least 16 × 16 points; otherwise invalidArea.
[[nodiscard]] std::expected<RecordingRect, RecordingError> validateRecordingArea(const RecordingRect& area, RecordingSize display);

// The pixel size of a source of `points` at `scale` pixels per point, scaled down (never up)
// so its longer side fits `maximumDimension`, each side even and at least 2. invalidArea when
// a size or the scale is not finite and positive, or the maximum is not 1920, 2560 or 3840.
[[nodiscard]] std::expected<RecordingSize, RecordingError> recordingOutputSize(std::int64_t maximumDimension, RecordingSize points,
                                                                 double scale);

} // namespace kestrova::app
