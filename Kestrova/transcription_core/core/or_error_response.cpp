// Decoding an error body, tolerant of unknown keys and strict about the types it reads.
#include "Kestrova/transcription_core/core/or_error_response.h"

#include "kestrova_base/json/bounded_json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace kestrova::transcription {

namespace {

using nlohmann::json;

// Absent for a missing or null member; nullopt-of-nullopt marks a member of another type.
std::optional<std::optional<std::string>> optionalText(const json& object, const char* key)
{
    // There are three outcomes. A missing or null key gives an engaged but empty inner optional, a
    // string gives that string, and any other type gives nullopt, which makes the caller reject
    // the body.
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::optional<std::string>();
    if (!found->is_string())
        return std::nullopt;
    return std::optional<std::string>(found->get<std::string>());
}

std::optional<std::string> codeText(const json& code)
{
    if (code.is_null())
        return std::nullopt;
    if (code.is_string())
        return code.get<std::string>();
    // Codes are signed 64-bit; a larger integer reads like any other kind.
    if (code.is_number_integer()
        && (!code.is_number_unsigned()
            || code.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
        return code.dump();
    // Floats, booleans, arrays, objects and integers above the int64 maximum all become an
    // empty-string code rather than failing the decode.
    return std::string();
}

std::optional<ORErrorResponse::Error> decodeError(const json& object)
{
    ORErrorResponse::Error error;
    // A missing code stays unset. A present code keeps whatever form codeText returns for it.
    if (auto code = object.find("code"); code != object.end())
        error.code = codeText(*code);
    auto message = optionalText(object, "message");
    // A message of the wrong type fails the whole error. A missing or null message leaves message
    // unset.
    if (!message)
        return std::nullopt;
    error.message = *message;
    // A null metadata member counts as absent. Metadata of any other non-object type fails the
    // decode.
    if (auto metadata = object.find("metadata"); metadata != object.end() && !metadata->is_null()) {
        if (!metadata->is_object())
            return std::nullopt;
        auto provider = optionalText(*metadata, "provider_name");
        if (!provider)
            return std::nullopt;
        error.metadata = ORErrorResponse::Metadata{*provider};
    }
    return error;
}

} // namespace

std::optional<ORErrorResponse> ORErrorResponse::decode(std::string_view body)
{
    auto document = base::parseBoundedJson(body);
    // A body that does not parse, or whose top level is not an object, gives no response at all.
    if (!document || !document->is_object())
        return std::nullopt;
    ORErrorResponse response;
    // A body without an error member, or with a null one, still decodes, and error is left unset.
    if (auto error = document->find("error"); error != document->end() && !error->is_null()) {
        if (!error->is_object())
            return std::nullopt;
        auto decoded = decodeError(*error);
        if (!decoded)
            return std::nullopt;
        response.error = std::move(*decoded);
    }
    return response;
}

} // namespace kestrova::transcription
