/*
 * Converts preset parameters to engine conversion options and back, checks and repairs them
 * against the limits each format sets, and writes them as ordered JSON. validate reports each
 * out-of-range field as a message. repaired runs the same checks but fixes what they find: fields
 * named in noted reset to format defaults, and the rest are clamped. conversionOptions clamps
 * again on the way out, so even unrepaired values reach the engine as ints in range.
 */
#include "presets_model/preset_parameters.h"

#include "kestrova_base/text/number_text.h"
#include "presets_model/preset_texts.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace kestrova::presets {

namespace {

using engine::ConversionOptions;
using engine::GifLossy;
using engine::Scale;
using base::formatInt;
using ScaleMode = PresetParameters::ScaleMode;
using LossyMode = PresetParameters::LossyMode;

// Indexed by the ScaleMode value, as kLossyModeRaw is by LossyMode; the order must match the
// enums.
constexpr std::string_view kScaleModeRaw[] = {"original", "half", "third", "p360", "p480",
                                              "p720",     "p1080", "fitWidth", "fitHeight"};
constexpr std::string_view kLossyModeRaw[] = {"off", "defaultLevel", "level"};

constexpr std::int64_t kMinFps = 1;
constexpr std::int64_t kMaxFps = 60;
constexpr std::int64_t kMinLossy = 0;
constexpr std::int64_t kMaxLossy = 200;
// Smallest pixel size accepted for fitWidth and fitHeight.
constexpr std::int64_t kMinScale = 2;
// Frame rate a GIF gets when none is set; other formats default to no rate.
constexpr std::int64_t kGifDefaultFps = 10;

template <std::size_t N>
bool isOneOf(const std::string& value, const std::array<std::string_view, N>& list)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The engine counts in int; stored values can be anything a 64-bit integer holds.
int toEngineInt(std::int64_t value)
{
    // Clamps before narrowing: 5000000000 becomes 2147483647 instead of wrapping.
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

std::optional<std::int64_t> defaultFps(PresetFormat format)
{
    return format == PresetFormat::gif ? std::optional<std::int64_t>(kGifDefaultFps) : std::nullopt;
}

} // namespace

std::string_view rawValue(ScaleMode mode) { return kScaleModeRaw[static_cast<int>(mode)]; }

std::optional<ScaleMode> scaleModeFromRawValue(std::string_view text)
{
    // Linear scan over allScaleModes; an unknown or differently cased text gives nullopt.
    for (ScaleMode mode : PresetParameters::allScaleModes) {
        if (rawValue(mode) == text)
            return mode;
    }
    return std::nullopt;
}

// Heights are set for exactly the four p* modes; conversionOptions depends on that.
std::optional<std::int64_t> fixedHeight(ScaleMode mode)
{
    switch (mode) {
    case ScaleMode::p360:
        return 360;
    case ScaleMode::p480:
        return 480;
    case ScaleMode::p720:
        return 720;
    case ScaleMode::p1080:
        return 1080;
    default:
        return std::nullopt;
    }
}

bool usesScaleValue(ScaleMode mode) { return mode == ScaleMode::fitWidth || mode == ScaleMode::fitHeight; }

std::string_view rawValue(LossyMode mode) { return kLossyModeRaw[static_cast<int>(mode)]; }

std::optional<LossyMode> lossyModeFromRawValue(std::string_view text)
{
    for (LossyMode mode : PresetParameters::allLossyModes) {
        if (rawValue(mode) == text)
            return mode;
    }
    return std::nullopt;
}

// Only quality and fps depend on the format; the other fields keep their member defaults.
PresetParameters PresetParameters::defaults(PresetFormat format)
{
    PresetParameters p;
    p.quality = defaultQuality(format);
    p.fps = defaultFps(format);
    return p;
}

// Each check adds its own message, so one call can return several; an empty vector means valid.
// The speed preset is checked only for h264 and h265, and dither only for GIF.
std::vector<std::string> PresetParameters::validate(PresetFormat format) const
{
    std::vector<std::string> messages;
    const std::string name(displayName(format));
    QualityRange range = qualityRange(format);
    if (!range.contains(quality))
        messages.push_back(qualityOutsideText(quality, range.low, range.high, name));
    if (fps && (*fps < kMinFps || *fps > kMaxFps))
        messages.push_back(frameRateOutsideText(*fps, name));
    if (usesSpeedPreset(format) && !isOneOf(speedPreset, speedPresets))
        messages.push_back(unknownSpeedPresetText(speedPreset));
    if (format == PresetFormat::gif && !isOneOf(dither, ditherAlgorithms))
        messages.push_back(unknownDitherText(dither));
    if (lossyMode == LossyMode::level && (lossyLevel < kMinLossy || lossyLevel > kMaxLossy))
        messages.push_back(lossyLevelOutsideText(lossyLevel));
    if (usesScaleValue(scaleMode) && scaleValue < kMinScale)
        messages.push_back(scaleTargetTooSmallText(scaleValue));
    return messages;
}

PresetParameters::Repaired PresetParameters::repaired(PresetFormat format,
                                                      const std::set<std::string, std::less<>>& noted) const
{
    // Starts as repaired whenever noted is non-empty, even if noted names only fields that no
    // branch below resets.
    Repaired out{*this, !noted.empty()};
    PresetParameters& p = out.parameters;

    QualityRange range = qualityRange(format);
    // A noted quality takes the format default instead of a clamp. For H.265, an unnoted 70 clamps
    // to 51, while a noted 70 becomes 28.
    if (noted.contains("quality")) {
        p.quality = defaultQuality(format);
        out.repaired = true;
    } else if (!range.contains(p.quality)) {
        p.quality = range.clamp(p.quality);
        out.repaired = true;
    }

    // A noted fps resets to the format default, which is nullopt for every format except GIF.
    if (noted.contains("fps")) {
        p.fps = defaultFps(format);
        out.repaired = true;
    } else if (p.fps && (*p.fps < kMinFps || *p.fps > kMaxFps)) {
        p.fps = std::clamp(*p.fps, kMinFps, kMaxFps);
        out.repaired = true;
    }

    // Unknown speed presets fall back to "medium" and unknown dithers to "sierra2_4a", each only
    // for a format that uses that field.
    if (usesSpeedPreset(format) && !isOneOf(p.speedPreset, speedPresets)) {
        p.speedPreset = "medium";
        out.repaired = true;
    }
    if (format == PresetFormat::gif && !isOneOf(p.dither, ditherAlgorithms)) {
        p.dither = "sierra2_4a";
        out.repaired = true;
    }
    // The lossy level is checked only in level mode; other modes keep whatever level they hold.
    if (p.lossyMode == LossyMode::level && (p.lossyLevel < kMinLossy || p.lossyLevel > kMaxLossy)) {
        p.lossyLevel = std::clamp(p.lossyLevel, kMinLossy, kMaxLossy);
        out.repaired = true;
    }
    if (usesScaleValue(p.scaleMode) && p.scaleValue < kMinScale) {
        p.scaleValue = kMinScale;
        out.repaired = true;
    }
    return out;
}

ConversionOptions PresetParameters::conversionOptions(PresetFormat format) const
{
    const bool gif = format == PresetFormat::gif;
    ConversionOptions o;
    o.format = outputFormat(format);

    auto target = [&] {
        // Values below 2 are raised first; then MP4 or WebM 721 becomes 720, while GIF keeps 721.
        int pixels = toEngineInt(std::max(scaleValue, kMinScale));
        // MP4 and WebM encoders need even sizes; clearing the low bit rounds down.
        return gif ? pixels : (pixels & ~1);
    };
    switch (scaleMode) {
    case ScaleMode::original:
        o.scale = Scale::original();
        break;
    case ScaleMode::half:
        o.scale = Scale::half();
        break;
    case ScaleMode::third:
        o.scale = Scale::third();
        break;
    case ScaleMode::p360:
    case ScaleMode::p480:
    case ScaleMode::p720:
    case ScaleMode::p1080:
        o.scale = Scale::fitHeight(static_cast<int>(*fixedHeight(scaleMode)));
        break;
    case ScaleMode::fitWidth:
        o.scale = Scale::fitWidth(target());
        break;
    case ScaleMode::fitHeight:
        o.scale = Scale::fitHeight(target());
        break;
    }

    // GIF always gets a frame rate, 10 when none is set; other formats pass one only when it is
    // set.
    if (gif)
        o.fps = toEngineInt(fps.value_or(kGifDefaultFps));
    else if (fps)
        o.fps = toEngineInt(*fps);
    // crf stays unset for GIF; for video the quality is clamped into range, so AV1 99 becomes 63.
    if (!gif)
        o.crf = toEngineInt(qualityRange(format).clamp(quality));
    o.preset = speedPreset;
    // Presets carry no trim, so each conversion built from one starts without it.
    o.trim = {};
    o.dither = dither;
    switch (lossyMode) {
    case LossyMode::off:
        o.lossy = GifLossy::off();
        break;
    case LossyMode::defaultLevel:
        o.lossy = GifLossy::defaultLevel();
        break;
    case LossyMode::level:
        o.lossy = GifLossy::level(toEngineInt(lossyLevel));
        break;
    }
    o.optimizeGif = optimizeGif;
    return o;
}

PresetParameters PresetParameters::fromOptions(const ConversionOptions& options, PresetFormat format)
{
    PresetParameters p;
    // With no crf, as for a GIF, quality takes the format default.
    p.quality = options.crf ? std::int64_t{*options.crf} : defaultQuality(format);
    p.fps = options.fps ? std::optional<std::int64_t>(*options.fps) : std::nullopt;
    // A mode with no pixel size still stores 720, so a later switch to a fit mode starts there.
    p.scaleValue = 720;
    switch (options.scale.kind()) {
    case Scale::Kind::fitWidth:
        p.scaleMode = ScaleMode::fitWidth;
        p.scaleValue = options.scale.pixels();
        break;
    case Scale::Kind::fitHeight:
        p.scaleMode = ScaleMode::fitHeight;
        p.scaleValue = options.scale.pixels();
        break;
    case Scale::Kind::original:
        p.scaleMode = ScaleMode::original;
        break;
    case Scale::Kind::half:
        p.scaleMode = ScaleMode::half;
        break;
    case Scale::Kind::third:
        p.scaleMode = ScaleMode::third;
        break;
    }
    p.speedPreset = options.preset;
    p.dither = options.dither;
    p.optimizeGif = options.optimizeGif;
    switch (options.lossy.kind()) {
    case GifLossy::Kind::off:
        p.lossyMode = LossyMode::off;
        // Level 20 is stored when lossy is off or default, so a later switch to level mode starts
        // from 20.
        p.lossyLevel = 20;
        break;
    case GifLossy::Kind::defaultLevel:
        p.lossyMode = LossyMode::defaultLevel;
        p.lossyLevel = 20;
        break;
    case GifLossy::Kind::level:
        p.lossyMode = LossyMode::level;
        p.lossyLevel = options.lossy.value();
        break;
    }
    return p;
}

nlohmann::ordered_json PresetParameters::toJson() const
{
    // ordered_json keeps keys in insertion order; fps is left out when unset, and the two modes
    // are written by raw value.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["quality"] = quality;
    if (fps)
        out["fps"] = *fps;
    out["scaleMode"] = std::string(rawValue(scaleMode));
    out["scaleValue"] = scaleValue;
    out["speedPreset"] = speedPreset;
    out["dither"] = dither;
    out["lossyMode"] = std::string(rawValue(lossyMode));
    out["lossyLevel"] = lossyLevel;
    out["optimizeGif"] = optimizeGif;
    return out;
}

} // namespace kestrova::presets
