// The nine tunable values of a user-defined preset: defaults per format, validation with
// the user's messages, repair of stored values, and the mapping to and from engine options.
#pragma once

#include "presets_model/preset_format.h"

#include "converter_engine/conversion_options.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::presets {

class DecodeRepairLog;

// A plain value; pure functions only, any thread.
struct PresetParameters {
    enum class ScaleMode { original, half, third, p360, p480, p720, p1080, fitWidth, fitHeight };
    enum class LossyMode { off, defaultLevel, level };

    static constexpr std::array<ScaleMode, 9> allScaleModes = {
        ScaleMode::original, ScaleMode::half,  ScaleMode::third,    ScaleMode::p360,     ScaleMode::p480,
        ScaleMode::p720,     ScaleMode::p1080, ScaleMode::fitWidth, ScaleMode::fitHeight};
    static constexpr std::array<LossyMode, 3> allLossyModes = {LossyMode::off, LossyMode::defaultLevel,
                                                               LossyMode::level};
    static constexpr std::array<std::string_view, 9> speedPresets = {
        "ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow"};
    static constexpr std::array<std::string_view, 4> ditherAlgorithms = {"sierra2_4a", "bayer", "floyd_steinberg",
                                                                         "none"};

    std::int64_t quality = 23; // CRF (lower is better), or 1–100 for the hardware encoders
    std::optional<std::int64_t> fps;
    ScaleMode scaleMode = ScaleMode::original;
    std::int64_t scaleValue = 720; // used by fitWidth and fitHeight only
    std::string speedPreset = "medium";
    std::string dither = "sierra2_4a";
    LossyMode lossyMode = LossyMode::off;
    std::int64_t lossyLevel = 20;
    bool optimizeGif = true;

    bool operator==(const PresetParameters&) const = default;

    static PresetParameters defaults(PresetFormat format);

    // The messages of every failing check, in check order; empty when valid.
    std::vector<std::string> validate(PresetFormat format) const;

    struct Repaired;
    // Brings the values inside the format's bounds. `noted` holds the JSON keys whose stored
    // values the reader had to replace; any noted key counts as a repair.
    Repaired repaired(PresetFormat format, const std::set<std::string, std::less<>>& noted) const;

    engine::ConversionOptions conversionOptions(PresetFormat format) const;
    // The parameters that describe engine options (a built-in preset's own settings).
    static PresetParameters fromOptions(const engine::ConversionOptions& options, PresetFormat format);

    // Reads a stored parameters object tolerantly, starting from the H.264 defaults: a member
    // that does not read as its type keeps the default and its key goes into `log` (when
    // given); absent members are not recorded; ranges are left to repaired(). nullopt only
    // when `json` is not an object.
    static std::optional<PresetParameters> decode(const nlohmann::json& json, DecodeRepairLog* log);

    // {"quality", "fps" (only when present), "scaleMode", "scaleValue", "speedPreset", "dither",
    // "lossyMode", "lossyLevel", "optimizeGif"}, in that order.
    nlohmann::ordered_json toJson() const;
};

struct PresetParameters::Repaired {
    PresetParameters parameters;
    bool repaired = false;
    bool operator==(const Repaired&) const = default;
};

std::string_view rawValue(PresetParameters::ScaleMode mode);
std::optional<PresetParameters::ScaleMode> scaleModeFromRawValue(std::string_view text);
// 360, 480, 720 or 1080 for the fixed-height modes.
std::optional<std::int64_t> fixedHeight(PresetParameters::ScaleMode mode);
bool usesScaleValue(PresetParameters::ScaleMode mode); // fitWidth, fitHeight

std::string_view rawValue(PresetParameters::LossyMode mode);
std::optional<PresetParameters::LossyMode> lossyModeFromRawValue(std::string_view text);

} // namespace kestrova::presets
