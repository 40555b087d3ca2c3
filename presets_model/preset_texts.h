// What the presets model says to the user about a preset it refuses, and the labels of its
// parameters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::presets {

// "Name is longer than N characters."
std::string nameTooLongText(std::int64_t maximumLength);

// The quality parameter's label: a hardware encoder's quality, or a software encoder's CRF.
inline constexpr std::string_view kHardwareQualityLabel = "Quality (1–100, higher = better)";
inline constexpr std::string_view kCrfQualityLabel = "CRF (lower = better)";

// Parameters out of their range, for the format named `formatName`.
// "Quality Q is outside L–H for F."
std::string qualityOutsideText(std::int64_t quality, std::int64_t low, std::int64_t high, std::string_view formatName);
// "Frame rate N fps is outside 1–60 for F."
std::string frameRateOutsideText(std::int64_t fps, std::string_view formatName);
// "Speed preset "S" is not a recognized x264/x265 preset."
std::string unknownSpeedPresetText(std::string_view speedPreset);
// "Dither "D" is not a recognized paletteuse algorithm."
std::string unknownDitherText(std::string_view dither);
// "Lossy level N is outside 0–200."
std::string lossyLevelOutsideText(std::int64_t level);
// "Scale target N px is below the 2 px minimum."
std::string scaleTargetTooSmallText(std::int64_t value);

} // namespace kestrova::presets
