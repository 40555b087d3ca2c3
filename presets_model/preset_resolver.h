// Reads the two stored preset documents tolerantly and builds the effective preset list:
// the built-ins, each with the user's override applied, then the custom presets.
#pragma once

#include "presets_model/custom_preset.h"
#include "presets_model/decode_repair_log.h"
#include "presets_model/preferences.h"
#include "presets_model/preset_parameters.h"

#include "converter_engine/preset.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::presets {

// A plain value; any thread.
struct PresetResolver {
    // Preference keys of the two documents, both data values holding UTF-8 JSON.
    static constexpr std::string_view overridesKey = "presetOverrides"; // {built-in id: parameters}
    static constexpr std::string_view customsKey = "customPresets";     // [custom preset]

    using Overrides = std::map<std::string, PresetParameters, std::less<>>;

    Overrides overrides;             // those of built-ins range-repaired
    std::vector<CustomPreset> customs; // repaired, in stored order
    std::vector<std::string> repairedSummaries; // one sentence per repaired preset, overrides first
    KeySet repairedIDs;

    PresetResolver() = default;
    // Over the store's current state: no summaries, no repaired ids.
    PresetResolver(Overrides overrides, std::vector<CustomPreset> customs)
        : overrides(std::move(overrides)), customs(std::move(customs))
    {
    }

    // Never fails: an unreadable document counts as empty; an unreadable override of a
    // built-in becomes its format's defaults and is reported; an unreadable override of any
    // other id, and a custom element that is not an object, are dropped silently.
    static PresetResolver decodeStored(const PreferenceSource* defaults);
    // The same from the two documents' JSON texts (nullopt: no document).
    static PresetResolver decodeDocuments(std::optional<std::string_view> overridesJson,
                                          std::optional<std::string_view> customsJson);

    // Built-ins in the engine's order (overrides applied), then customs in order. Nothing is
    // de-duplicated: a lookup by id finds the first.
    std::vector<engine::Preset> resolve() const;
    std::optional<engine::Preset> preset(std::string_view id) const;

    // The suffix of an overridden built-in: a GIF's, or one whose quality is the built-in's
    // own, stays; otherwise its trailing digits become the override's quality.
    static std::string builtInSuffix(const engine::Preset& builtIn, const PresetParameters& parameters,
                                     PresetFormat format);
    // The preset's own suffix unless it is a built-in whose parameters differ from the baseline.
    static std::string filenameSuffix(const engine::Preset& preset, const PresetParameters& baseline,
                                      const PresetParameters& parameters, PresetFormat format);
    // "My GIF (small)!" → "my-gif-small"; only a–z and 0–9 survive; empty → "custom"; at
    // most kMaximumSuffixSlugLength bytes, so that with the clip, collision and extension parts
    // an output name can always be shortened to fit a file system's 255 bytes.
    static std::string suffixSlug(std::string_view name);
    static constexpr std::size_t kMaximumSuffixSlugLength = 63;

    // "Preset <name> had invalid values and was repaired"
    static std::string repairSentence(std::string_view presetName);
};

// The built-in preset with that id, if any.
const engine::Preset* builtInPreset(std::string_view id);
// The format of a built-in's options (always present for the built-ins).
std::optional<PresetFormat> builtInFormat(const engine::Preset& builtIn);

} // namespace kestrova::presets
