/*
 * Converts an ExternalSoftwareHEVCToolchain record to and from a compact JSON object. encode
 * writes the selected directory plus a nested object for each of ffmpeg and ffprobe holding its
 * resolved path, SHA-256 and version. decode parses under byte and depth limits and rebuilds the
 * record only when every one of those strings is present. The anonymous helpers handle one
 * executable each, so the two directions use the same key names.
 */
#include "converter_engine/external_software_hevc_toolchain.h"

#include "kestrova_base/json/bounded_json.h"

#include <nlohmann/json.hpp>

namespace kestrova::engine {

namespace {

using Json = nlohmann::json;

Json encodeExecutable(const ExternalSoftwareHEVCToolchain::Executable& e)
{
    return Json{{"resolvedPath", e.resolvedPath}, {"sha256", e.sha256}, {"version", e.version}};
}

std::optional<std::string> requiredString(const Json& object, const char* key)
{
    auto it = object.find(key);
    // A missing key and a key holding another type, such as a number or null, both read as absent.
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<ExternalSoftwareHEVCToolchain::Executable> decodeExecutable(const Json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_object())
        return std::nullopt;
    auto path = requiredString(*it, "resolvedPath");
    auto sha = requiredString(*it, "sha256");
    auto version = requiredString(*it, "version");
    if (!path || !sha || !version)
        return std::nullopt;
    return ExternalSoftwareHEVCToolchain::Executable{*path, *sha, *version};
}

} // namespace

std::string ExternalSoftwareHEVCToolchain::encode() const
{
    Json json{{"selectedDirectoryPath", selectedDirectoryPath},
              {"ffmpeg", encodeExecutable(ffmpeg)},
              {"ffprobe", encodeExecutable(ffprobe)}};
    // Indent -1 gives single-line output, non-ASCII is written as UTF-8 rather than escaped, and
    // invalid UTF-8 in a path is replaced with U+FFFD instead of throwing.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<ExternalSoftwareHEVCToolchain> ExternalSoftwareHEVCToolchain::decode(std::string_view text)
{
    // Input over 64 KiB or nested deeper than 8 levels fails to parse. A failed parse becomes a
    // discarded value, so the one check below rejects both that case and a root that is not an
    // object.
    Json json = base::parseBoundedJson(text, {.maxBytes = 64 * 1024, .maxDepth = 8}).value_or(Json(Json::value_t::discarded));
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    auto dir = requiredString(json, "selectedDirectoryPath");
    auto ffmpeg = decodeExecutable(json, "ffmpeg");
    auto ffprobe = decodeExecutable(json, "ffprobe");
    if (!dir || !ffmpeg || !ffprobe)
        return std::nullopt;
    return ExternalSoftwareHEVCToolchain{*dir, *ffmpeg, *ffprobe};
}

} // namespace kestrova::engine
