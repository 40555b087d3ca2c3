/*
 * Checks a chosen recording area against the display and computes the pixel size of a source's
 * video. Both functions report bad input as invalidArea. validateRecordingArea clips the area to
 * the display before testing the minimum side, so an area partly off screen passes when its
 * visible part is large enough. recordingOutputSize multiplies points by the scale, shrinks the
 * result to the maximum dimension and rounds each side down to an even number.
 */
#include "Kestrova/recording/recording_geometry.h"

#include "Kestrova/recording/recording_preferences.h"

#include <algorithm>
#include <cmath>

namespace kestrova::app {

namespace {
bool isPositive(double value)
{
    return std::isfinite(value) && value > 0;
}

std::unexpected<RecordingError> invalidArea()
{
    return std::unexpected(RecordingError::of(RecordingError::Code::invalidArea));
}

// The largest even whole number not above the side, and at least 2.
double evenSide(double side)
{
    // Example: 1279.5 gives floor(639.75)·2 = 1278, and 1 gives 0, which is raised to 2.
    return std::max(std::floor(side / 2) * 2, 2.0);
}
} // namespace

std::expected<RecordingRect, RecordingError> validateRecordingArea(const RecordingRect& area, RecordingSize display)
{
    if (!std::isfinite(area.x) || !std::isfinite(area.y) || !isPositive(area.width) || !isPositive(area.height)
        || !isPositive(display.width) || !isPositive(display.height))
        return invalidArea();
    // NOTE: x + width may overflow to infinity for huge finite values; min() with the display
    // edge keeps the intersection finite.
    const double left = std::max(area.x, 0.0);
    const double top = std::max(area.y, 0.0);
    const double right = std::min(area.x + area.width, display.width);
    const double bottom = std::min(area.y + area.height, display.height);
    // Fails an area that lies wholly off the display. For example, x = −50 with width 40 gives
    // right −10 against left 0.
    if (!(right > left) || !(bottom > top))
        return invalidArea();
    const RecordingRect visible{left, top, right - left, bottom - top};
    if (visible.width < kMinimumRecordingAreaSide || visible.height < kMinimumRecordingAreaSide)
        return invalidArea();
    return visible;
}

std::expected<RecordingSize, RecordingError> recordingOutputSize(std::int64_t maximumDimension, RecordingSize points,
                                                                 double scale)
{
    if (!isPositive(points.width) || !isPositive(points.height) || !isPositive(scale)
        || !isAllowedMaximumDimension(maximumDimension))
        return invalidArea();
    const double pixelWidth = points.width * scale;
    const double pixelHeight = points.height * scale;
    // Finite inputs can still multiply to infinity.
    if (!std::isfinite(pixelWidth) || !std::isfinite(pixelHeight))
        return invalidArea();
    // Example: 1440 × 900 points at scale 2 is 2880 × 1800. With maximum 1920 the factor is
    // 1920/2880, giving 1920 × 1200. The cap at 1 keeps a smaller source at its own size.
    const double factor = std::min(static_cast<double>(maximumDimension) / std::max(pixelWidth, pixelHeight), 1.0);
    return RecordingSize{evenSide(pixelWidth * factor), evenSide(pixelHeight * factor)};
}

} // namespace kestrova::app
