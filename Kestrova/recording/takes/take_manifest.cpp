// take.json's writer and reader.
#include "Kestrova/recording/takes/take_manifest.h"

#include "kestrova_base/json/bounded_json.h"

#include <nlohmann/json.hpp>

namespace kestrova::app {

namespace {

using Json = nlohmann::json;
using Failure = std::unexpected<ManifestDecodeError>;

// Names the key in the reason, as "\"version\" has the wrong type"; also used for whole numbers
// that do not fit.
Failure wrongType(const char* key)
{
    return std::unexpected(ManifestDecodeError{std::string("\"") + key + "\" has the wrong type"});
}

// Absent or null: nullopt; anything but a whole number that fits: an error.
[[nodiscard]] std::expected<std::optional<std::int64_t>, ManifestDecodeError> optionalInteger(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    // Non-negative numbers are held as unsigned, so they are range-checked before the cast:
    // 9223372036854775808 is reported as the wrong type.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT64_MAX))
            return wrongType(key);
        return static_cast<std::int64_t>(value);
    }
    // A floating value such as 3.0 is not an integer here and counts as the wrong type.
    if (!found->is_number_integer())
        return wrongType(key);
    return found->get<std::int64_t>();
}

[[nodiscard]] std::expected<std::optional<std::string>, ManifestDecodeError> optionalString(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string())
        return wrongType(key);
    return found->get<std::string>();
}

[[nodiscard]] std::expected<std::optional<bool>, ManifestDecodeError> optionalBool(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    // Only JSON true or false is accepted; 0 and 1 are the wrong type.
    if (!found->is_boolean())
        return wrongType(key);
    return found->get<bool>();
}

} // namespace

std::string encodeManifest(const TakeManifest& manifest)
{
    // Keys are written only when set, so decodeManifest reads absent fields back as nullopt;
    // version and filename are always written because decoding requires them.
    Json json = Json::object();
    json["version"] = manifest.version;
    if (manifest.destinationPath)
        json["destinationPath"] = *manifest.destinationPath;
    if (manifest.destinationIdentity)
        json["destinationIdentity"] = recording_folders::toJson(*manifest.destinationIdentity);
    if (manifest.legacyDirectory)
        json["legacyDirectory"] = *manifest.legacyDirectory;
    json["filename"] = manifest.filename;
    if (manifest.framesPerSecond)
        json["framesPerSecond"] = *manifest.framesPerSecond;
    if (manifest.startedSegments)
        json["startedSegments"] = *manifest.startedSegments;
    if (manifest.expectedAudioTrackCount)
        json["expectedAudioTrackCount"] = *manifest.expectedAudioTrackCount;
    if (manifest.showsStillPicture)
        json["showsStillPicture"] = *manifest.showsStillPicture;
    // Invalid UTF-8 in a path is replaced rather than thrown on.
    const std::string compact = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    // NOTE: in compact JSON a slash can only stand inside a string, so escaping every one is safe.
    std::string escaped;
    // Sixteen spare bytes cover a few escapes; more slashes only make the string grow.
    escaped.reserve(compact.size() + 16);
    // Each slash is preceded by a backslash, which JSON readers decode back to a plain slash:
    // "/a/b" is written as "\/a\/b".
    for (const char c : compact) {
        if (c == '/')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::expected<TakeManifest, ManifestDecodeError> decodeManifest(std::string_view bytes)
{
    // Any failure of the bounded parse, whatever its limits refuse, becomes a discarded value and
    // so the "not JSON" reason.
    const Json json = base::parseBoundedJson(bytes, {.maxBytes = 64 * 1024, .maxDepth = 16})
                          .value_or(Json(Json::value_t::discarded));
    if (json.is_discarded())
        return std::unexpected(ManifestDecodeError{"not JSON"});
    if (!json.is_object())
        return std::unexpected(ManifestDecodeError{"not a JSON object"});

    TakeManifest manifest;
    const auto version = optionalInteger(json, "version");
    if (!version)
        return std::unexpected(version.error());
    // Version and filename are the only required keys; a null one counts as missing, and a wrongly
    // typed one is reported before that.
    if (!*version)
        return std::unexpected(ManifestDecodeError{"\"version\" is missing"});
    manifest.version = **version;

    const auto filename = optionalString(json, "filename");
    if (!filename)
        return std::unexpected(filename.error());
    if (!*filename)
        return std::unexpected(ManifestDecodeError{"\"filename\" is missing"});
    manifest.filename = **filename;

    const auto destinationPath = optionalString(json, "destinationPath");
    const auto legacyDirectory = optionalString(json, "legacyDirectory");
    const auto framesPerSecond = optionalInteger(json, "framesPerSecond");
    const auto startedSegments = optionalInteger(json, "startedSegments");
    const auto audioTracks = optionalInteger(json, "expectedAudioTrackCount");
    // All optional values are read before any error is returned, and string errors are checked
    // before integer errors, so with several bad keys destinationPath is reported first, then
    // legacyDirectory, framesPerSecond, startedSegments and expectedAudioTrackCount.
    for (const auto* failed : {&destinationPath, &legacyDirectory})
        if (!*failed)
            return std::unexpected(failed->error());
    for (const auto* failed : {&framesPerSecond, &startedSegments, &audioTracks})
        if (!*failed)
            return std::unexpected(failed->error());
    manifest.destinationPath = *destinationPath;
    manifest.legacyDirectory = *legacyDirectory;
    manifest.framesPerSecond = *framesPerSecond;
    manifest.startedSegments = *startedSegments;
    manifest.expectedAudioTrackCount = *audioTracks;
    // showsStillPicture is read after the others, so its type error is reported only when every
    // key above is valid.
    const auto stillPicture = optionalBool(json, "showsStillPicture");
    if (!stillPicture)
        return std::unexpected(stillPicture.error());
    manifest.showsStillPicture = *stillPicture;

    const auto identity = json.find("destinationIdentity");
    if (identity != json.end() && !identity->is_null()) {
        // Any failure to decode the identity is reported as the wrong type of
        // "destinationIdentity", without the decoder's own reason.
        auto decoded = recording_folders::destinationIdentityFromJson(*identity);
        if (!decoded)
            return wrongType("destinationIdentity");
        manifest.destinationIdentity = std::move(decoded);
    }
    return manifest;
}

} // namespace kestrova::app
