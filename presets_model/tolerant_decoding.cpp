// Tolerant readers of stored preset values: what cannot be read takes its default and, when a
// log is given, its key is recorded so the entry can be reported as repaired.
#include "presets_model/custom_preset.h"
#include "presets_model/decode_repair_log.h"
#include "presets_model/preset_parameters.h"

#include "kestrova_base/files/random_id.h"

#include <nlohmann/json.hpp>

namespace kestrova::presets {

namespace {

using Json = nlohmann::json;

void note(DecodeRepairLog* log, std::string_view key)
{
    if (log)
        log->record(key);
}

// A whole number that fits 64 bits, as a kept fragment reads it (so 2.0 is 2, 2.5 is not).
std::optional<std::int64_t> readInteger(const Json& value)
{
    if (!value.is_number())
        return std::nullopt;
    auto fragment = JSONFragment::fromJson(value);
    const auto* integer = fragment ? std::get_if<std::int64_t>(&fragment->value()) : nullptr;
    return integer ? std::optional(*integer) : std::nullopt;
}

std::optional<std::string> readString(const Json& value)
{
    return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

std::optional<bool> readBool(const Json& value)
{
    return value.is_boolean() ? std::optional(value.get<bool>()) : std::nullopt;
}

// Absent: the default stays, nothing recorded. Present but unreadable: the default stays and
// the key is recorded.
template <typename T, typename Reader>
void readMember(const Json& object, std::string_view key, T& field, Reader reader, DecodeRepairLog* log)
{
    auto it = object.find(key);
    if (it == object.end())
        return;
    if (auto value = reader(*it))
        field = std::move(*value);
    else
        note(log, key);
}

} // namespace

std::optional<PresetParameters> PresetParameters::decode(const Json& json, DecodeRepairLog* log)
{
    if (!json.is_object())
        return std::nullopt;
    PresetParameters p = defaults(PresetFormat::h264);
    auto scaleMode = [](const Json& v) {
        auto text = readString(v);
        return text ? scaleModeFromRawValue(*text) : std::nullopt;
    };
    auto lossyMode = [](const Json& v) {
        auto text = readString(v);
        return text ? lossyModeFromRawValue(*text) : std::nullopt;
    };
    readMember(json, "quality", p.quality, readInteger, log);
    readMember(json, "scaleMode", p.scaleMode, scaleMode, log);
    readMember(json, "scaleValue", p.scaleValue, readInteger, log);
    readMember(json, "speedPreset", p.speedPreset, readString, log);
    readMember(json, "dither", p.dither, readString, log);
    readMember(json, "lossyMode", p.lossyMode, lossyMode, log);
    readMember(json, "lossyLevel", p.lossyLevel, readInteger, log);
    readMember(json, "optimizeGif", p.optimizeGif, readBool, log);

    // fps is optional: null means "none", like an absent member.
    if (auto it = json.find("fps"); it != json.end() && !it->is_null()) {
        p.fps = readInteger(*it);
        if (!p.fps)
            note(log, "fps");
    }
    return p;
}

std::optional<CustomPreset> CustomPreset::decodeRepairing(const Json& json, DecodeRepairLog* log)
{
    if (!json.is_object())
        return std::nullopt;
    CustomPreset preset;
    const StoredSchema schema = storedSchema(json);
    preset.schemaVersion = schema.version;
    if (schema.keepsObject) {
        // NOTE: an object nested too deeply to keep cannot be written back faithfully; it is
        // treated like any other element that cannot be read.
        preset.unsupportedBlob = JSONFragment::fromJson(json);
        if (!preset.unsupportedBlob)
            return std::nullopt;
        log = nullptr; // a kept object is never reported
    }

    if (auto id = json.find("id"); id != json.end() && id->is_string()) {
        preset.id = id->get<std::string>();
    } else {
        preset.id = "custom-" + base::makeUuidV4();
        note(log, "id");
        if (preset.unsupportedBlob) {
            std::get<JSONFragment::Object>(preset.unsupportedBlob->value())
                .insert_or_assign("id", JSONFragment(JSONFragment::Value(preset.id)));
            preset.needsIDWriteBack = true;
        }
    }

    if (auto name = json.find("name"); name != json.end() && name->is_string()) {
        preset.name = limitedName(name->get_ref<const std::string&>());
        if (preset.name.size() != name->get_ref<const std::string&>().size())
            note(log, "name");
    } else {
        preset.name = "Preset";
        note(log, "name");
    }

    std::optional<PresetFormat> format;
    if (auto member = json.find("format"); member != json.end() && member->is_string())
        format = presetFormatFromRawValue(member->get_ref<const std::string&>());
    if (!format)
        note(log, "format");
    preset.format = format.value_or(PresetFormat::h264);

    std::optional<PresetParameters> parameters;
    if (auto member = json.find("parameters"); member != json.end())
        parameters = PresetParameters::decode(*member, log);
    if (preset.unsupportedBlob) {
        // Usable for conversion, never written: bring it in range without reporting.
        preset.parameters = parameters.value_or(PresetParameters::defaults(preset.format))
                                .repaired(preset.format, {})
                                .parameters;
    } else {
        if (!parameters)
            note(log, "parameters");
        preset.parameters = parameters.value_or(PresetParameters::defaults(preset.format));
    }
    return preset;
}

} // namespace kestrova::presets
