/*
 * Builds, checks and writes user presets. make assembles a preset in the current schema, and
 * makeNew fills one with a fresh "custom-" id and H.264 defaults. validateName and limitedName
 * measure a name in grapheme clusters after a lossy decode. encode writes a kept blob exactly as
 * stored, or else the current schema's members. storedSchema classifies a "schemaVersion" member
 * by reading it as a JSONFragment, so a whole float such as 2.0 counts as the integer 2.
 */
#include "presets_model/custom_preset.h"

#include "presets_model/preset_texts.h"
#include "kestrova_base/text/unicode_text.h"
#include "kestrova_base/files/random_id.h"

#include <nlohmann/json.hpp>

namespace kestrova::presets {

CustomPreset CustomPreset::make(std::string id, std::string name, PresetFormat format, PresetParameters parameters)
{
    CustomPreset preset;
    preset.id = std::move(id);
    preset.name = std::move(name);
    preset.format = format;
    preset.parameters = std::move(parameters);
    return preset;
}

std::optional<std::string> CustomPreset::validateName(std::string_view name)
{
    // Invalid bytes survive decodeLossy and are counted too, so they cannot hide length; a name of
    // exactly kMaximumNameLength graphemes passes.
    if (base::unicode::graphemeCount(base::unicode::decodeLossy(name)) <= kMaximumNameLength)
        return std::nullopt;
    return nameTooLongText(static_cast<std::int64_t>(kMaximumNameLength));
}

std::string CustomPreset::limitedName(std::string_view name)
{
    // validateName gives nullopt when the name fits, so such a name is returned byte for byte,
    // invalid bytes included; only an over-long name is decoded, cut and re-encoded.
    if (!validateName(name))
        return std::string(name);
    return base::unicode::encode(
        base::unicode::firstGraphemes(base::unicode::decodeLossy(name), kMaximumNameLength));
}

CustomPreset CustomPreset::makeNew()
{
    return make("custom-" + base::makeUuidV4(), "New Preset", PresetFormat::h264,
                PresetParameters::defaults(PresetFormat::h264));
}

nlohmann::ordered_json CustomPreset::encode() const
{
    // A kept blob takes precedence over every other field, so changes to name, format or
    // parameters of such a preset are not written.
    if (unsupportedBlob)
        return unsupportedBlob->toJson();
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["schemaVersion"] = kCurrentSchemaVersion; // whatever was read: this version writes its own schema
    out["id"] = id;
    out["name"] = name;
    out["format"] = std::string(rawValue(format));
    out["parameters"] = parameters.toJson();
    return out;
}

CustomPreset::StoredSchema CustomPreset::storedSchema(const nlohmann::json& object)
{
    auto it = object.find("schemaVersion");
    if (it == object.end())
        return {kCurrentSchemaVersion, false};
    // Read as a fragment would: a whole number that fits is an integer (2.0 counts as 2).
    auto fragment = JSONFragment::fromJson(*it);
    // fromJson fails only for over-deep values; text, null, bool and fractional numbers give a
    // non-int case, and both outcomes leave version null.
    const auto* version = fragment ? std::get_if<std::int64_t>(&fragment->value()) : nullptr;
    if (!version)
        return {std::nullopt, true};
    // For example, 1 gives {1, false}, 0 or -3 give a current preset with that version, and 2
    // gives {2, true}.
    return {*version, *version > kCurrentSchemaVersion};
}

} // namespace kestrova::presets
