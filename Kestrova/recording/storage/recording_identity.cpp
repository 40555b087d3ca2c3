/*
 * Converts file and destination-folder identities to and from JSON objects, and decides whether a
 * folder read now is the one a stored identity describes. The readers treat a missing or null key
 * as absent and reject a key of the wrong type, so a malformed object yields nullopt rather than a
 * partly filled value.
 */
#include "Kestrova/recording/storage/recording_identity.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace kestrova::app::recording_folders {

namespace {

// Absent or null reads as absent; any other type than an unsigned integer is a failure.
bool readUnsigned(const nlohmann::json& object, const char* key, std::optional<std::uint64_t>& out)
{
    // Cleared first, so a false or absent result never leaves an older value behind.
    out.reset();
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    // nlohmann stores non-negative integers parsed from text as unsigned, so a negative or
    // fractional value fails here.
    if (!it->is_number_unsigned())
        return false;
    out = it->get<std::uint64_t>();
    return true;
}

bool readSigned(const nlohmann::json& object, const char* key, std::optional<std::int64_t>& out)
{
    out.reset();
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    // Non-negative numbers arrive as unsigned. They are accepted only up to the int64 maximum, so
    // 9223372036854775808 fails.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = static_cast<std::int64_t>(value);
        return true;
    }
    if (!it->is_number_integer())
        return false;
    out = it->get<std::int64_t>();
    return true;
}

} // namespace

bool DestinationIdentity::matches(const DestinationIdentity& current, const struct stat& folderStatus) const
{
    if (inode != current.inode)
        return false;
    // Birth fields count only when the stored identity has them. A stored value against an absent
    // current one fails, because nullopt never equals a value.
    if (birthSeconds && current.birthSeconds != birthSeconds)
        return false;
    if (birthNanoseconds && current.birthNanoseconds != birthNanoseconds)
        return false;
    if (volumeUUID)
        return current.volumeUUID == volumeUUID;
    return device && *device == static_cast<std::uint64_t>(folderStatus.st_dev);
}

nlohmann::json toJson(const Identity& identity)
{
    return {{"device", identity.device}, {"inode", identity.inode}};
}

nlohmann::json toJson(const DestinationIdentity& identity)
{
    // Optional fields are written only when set, so parsing them back restores absence.
    nlohmann::json json = {{"inode", identity.inode}};
    if (identity.volumeUUID)
        json["volumeUUID"] = *identity.volumeUUID;
    if (identity.device)
        json["device"] = *identity.device;
    if (identity.birthSeconds)
        json["birthSeconds"] = *identity.birthSeconds;
    if (identity.birthNanoseconds)
        json["birthNanoseconds"] = *identity.birthNanoseconds;
    return json;
}

std::optional<Identity> identityFromJson(const nlohmann::json& json)
{
    if (!json.is_object())
        return std::nullopt;
    std::optional<std::uint64_t> device;
    std::optional<std::uint64_t> inode;
    // Both keys are required, and a null one counts as missing.
    if (!readUnsigned(json, "device", device) || !readUnsigned(json, "inode", inode) || !device || !inode)
        return std::nullopt;
    return Identity{*device, *inode};
}

std::optional<DestinationIdentity> destinationIdentityFromJson(const nlohmann::json& json)
{
    if (!json.is_object())
        return std::nullopt;
    DestinationIdentity identity;
    std::optional<std::uint64_t> inode;
    // Any non-null volumeUUID that is not a string rejects the whole object.
    if (auto it = json.find("volumeUUID"); it != json.end() && !it->is_null()) {
        if (!it->is_string())
            return std::nullopt;
        identity.volumeUUID = it->get<std::string>();
    }
    // Only inode is required. A mistyped optional field still fails the parse.
    if (!readUnsigned(json, "device", identity.device) || !readUnsigned(json, "inode", inode) || !inode
        || !readSigned(json, "birthSeconds", identity.birthSeconds)
        || !readSigned(json, "birthNanoseconds", identity.birthNanoseconds))
        return std::nullopt;
    identity.inode = *inode;
    return identity;
}

} // namespace kestrova::app::recording_folders
