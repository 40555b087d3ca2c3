// A preset the user made, and the kept stored object of one written by a newer version.
#pragma once

#include "presets_model/json_fragment.h"
#include "presets_model/preset_format.h"
#include "presets_model/preset_parameters.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::presets {

class DecodeRepairLog;

// A plain value, identified by `id`.
struct CustomPreset {
    static constexpr std::int64_t kCurrentSchemaVersion = 1;
    // User-perceived characters. The file-name suffix has its own byte limit (PresetResolver).
    static constexpr std::size_t kMaximumNameLength = 100;

    std::string id;
    std::string name;
    PresetFormat format = PresetFormat::h264;
    PresetParameters parameters;
    std::optional<std::int64_t> schemaVersion = kCurrentSchemaVersion;
    // The whole stored object of a preset whose schema this version does not support.
    std::optional<JSONFragment> unsupportedBlob;
    // The reader had to give a kept object an id; the documents must be written back once.
    bool needsIDWriteBack = false;

    bool operator==(const CustomPreset&) const = default;

    // A current preset: schema 1, nothing kept.
    static CustomPreset make(std::string id, std::string name, PresetFormat format, PresetParameters parameters);
    // What the store adds: "custom-" + a new upper-case UUID, "New Preset", H.264 defaults.
    static CustomPreset makeNew();

    // "Name is longer than 100 characters." for a name over the limit; nothing otherwise.
    static std::optional<std::string> validateName(std::string_view name);
    // The name cut to its first kMaximumNameLength characters (invalid bytes count as one).
    static std::string limitedName(std::string_view name);

    // Saving an edit would drop settings this version does not understand.
    bool isReadOnly() const { return !schemaVersion || *schemaVersion > kCurrentSchemaVersion; }

    // The kept object as it was (its "id" possibly set by the reader), or
    // {"schemaVersion": 1, "id", "name", "format", "parameters"}.
    nlohmann::ordered_json encode() const;

    // Reads one stored element tolerantly. A current object: "id" (else "custom-" + a new
    // UUID), "name" (else "Preset"; a longer one than the limit is shortened), "format" (else h264) and "parameters" (else the format's
    // defaults), each replaced key recorded into `log`; other members are dropped. A kept
    // object (see storedSchema) is held whole and records nothing; when it has no usable "id"
    // it is given one and needsIDWriteBack is set; its parameters come range-repaired.
    // nullopt when `json` is not an object: the element is dropped.
    static std::optional<CustomPreset> decodeRepairing(const nlohmann::json& json, DecodeRepairLog* log);

    // How a stored object's "schemaVersion" member classifies it: absent → current version 1;
    // an integer below 2 → current with that version; an integer of 2 or more → kept with that
    // version; anything else (text, fraction, null) → kept without a version.
    struct StoredSchema {
        std::optional<std::int64_t> version;
        bool keepsObject = false;
        bool operator==(const StoredSchema&) const = default;
    };
    static StoredSchema storedSchema(const nlohmann::json& object);
};

} // namespace kestrova::presets
