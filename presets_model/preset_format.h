// The format of a user-defined preset: container and encoder in the user's terms, with the
// quality range and defaults each one fixes.
#pragma once

#include "converter_engine/conversion_options.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrova::presets {

// Declaration order is the pickers' order.
enum class PresetFormat { gif, h264, h265, av1, vp9, h264VT, hevcVT };

inline constexpr std::array<PresetFormat, 7> kAllPresetFormats = {
    PresetFormat::gif, PresetFormat::h264,   PresetFormat::h265,  PresetFormat::av1,
    PresetFormat::vp9, PresetFormat::h264VT, PresetFormat::hevcVT};

struct QualityRange {
    std::int64_t low = 0;
    std::int64_t high = 0;
    bool contains(std::int64_t value) const { return value >= low && value <= high; }
    std::int64_t clamp(std::int64_t value) const { return value < low ? low : value > high ? high : value; }
    bool operator==(const QualityRange&) const = default;
};

// "gif", "h264", "h265", "av1", "vp9", "h264VT", "hevcVT": the stored and picker identity.
std::string_view rawValue(PresetFormat format);
// Exact match of a raw value; anything else has no format.
std::optional<PresetFormat> presetFormatFromRawValue(std::string_view text);

std::string_view displayName(PresetFormat format);
engine::OutputFormat outputFormat(PresetFormat format);
std::string_view fileExtension(PresetFormat format);
QualityRange qualityRange(PresetFormat format);
std::int64_t defaultQuality(PresetFormat format);
// "Quality (1–100, higher = better)" for the hardware encoders, else "CRF (lower = better)".
std::string_view qualityLabel(PresetFormat format);

bool usesSpeedPreset(PresetFormat format);  // h264, h265
bool usesVideoToolbox(PresetFormat format); // h264VT, hevcVT: quality 1–100, higher is better
bool usesLibx265(PresetFormat format);      // h265

// The inverse of outputFormat: gif, MP4 with any codec, WebM with VP9; nothing else.
std::optional<PresetFormat> presetFormatFromOutputFormat(const engine::OutputFormat& format);

} // namespace kestrova::presets
