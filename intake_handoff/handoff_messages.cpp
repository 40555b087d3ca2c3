/*
 * Converts handoff requests and responses to and from compact JSON. Encoding builds an object from
 * the struct and dumps it, turning the library's exception on invalid UTF-8 into nothing. Decoding
 * parses with size and depth bounds and requires a top-level object. It then reads each key
 * through the strict_json helpers, which fail a present key of the wrong type and leave the
 * optional empty otherwise.
 */
#include "intake_handoff/handoff_messages.h"
#include "intake_handoff/intake_handoff_wire.h"

#include "kestrova_base/json/bounded_json.h"
#include "kestrova_base/json/strict_json.h"

#include <nlohmann/json.hpp>

namespace kestrova::handoff {

namespace sj = base::strict_json;
using Json = nlohmann::json;

namespace {

std::optional<std::string> dumpStrict(const Json& json)
{
    try {
        return json.dump();
    } catch (const Json::exception&) {
        return std::nullopt; // invalid UTF-8 in a text
    }
}

std::optional<Json> parseObject(std::string_view text)
{
    // Requests and responses nest two levels.
    auto json = base::parseBoundedJson(text, {.maxBytes = IntakeHandoffWire::kMaxRequestLength, .maxDepth = 8});
    // Responses are parsed under the request length limit too, since this one helper serves both
    // decoders.
    if (!json || !json->is_object())
        return std::nullopt;
    return json;
}

} // namespace

std::optional<std::string> encodeRequest(const IntakeHandoffRequest& request)
{
    Json json = Json::object();
    // Absent optionals are skipped rather than written as null, so a request without requestID
    // encodes without that key.
    json["presetID"] = request.presetID;
    json["fileCount"] = request.fileCount;
    json["files"] = request.files;
    json["actionKind"] = request.actionKind;
    if (request.requestID)
        json["requestID"] = *request.requestID;
    return dumpStrict(json);
}

std::optional<std::string> encodeResponse(const IntakeHandoffResponse& response)
{
    Json json = Json::object();
    if (response.nonce)
        json["nonce"] = *response.nonce;
    if (response.delivered)
        json["delivered"] = *response.delivered;
    return dumpStrict(json);
}

std::optional<IntakeHandoffRequest> decodeRequest(std::string_view text)
{
    auto json = parseObject(text);
    if (!json)
        return std::nullopt;
    std::optional<std::string> presetID, actionKind, requestID;
    std::optional<std::int64_t> fileCount;
    // readText and readInt fail only on a wrong type. The extra emptiness checks are what make
    // presetID, fileCount and actionKind required. requestID gets no such check and may stay
    // empty.
    if (!sj::readText(*json, "presetID", presetID) || !presetID || !sj::readInt(*json, "fileCount", fileCount)
        || !fileCount || !sj::readText(*json, "actionKind", actionKind) || !actionKind
        || !sj::readText(*json, "requestID", requestID))
        return std::nullopt;
    const Json* files = sj::member(*json, "files");
    // files must be present and an array. Its length is not compared with fileCount here;
    // isAdmissible does that later.
    if (!files || !files->is_array())
        return std::nullopt;
    IntakeHandoffRequest request;
    request.files.reserve(files->size());
    for (const Json& file : *files) {
        // A single non-string entry rejects the whole request rather than being skipped.
        if (!file.is_string())
            return std::nullopt;
        request.files.push_back(file.get<std::string>());
    }
    request.presetID = std::move(*presetID);
    request.fileCount = *fileCount;
    request.actionKind = std::move(*actionKind);
    request.requestID = std::move(requestID);
    return request;
}

std::optional<IntakeHandoffResponse> decodeResponse(std::string_view text)
{
    auto json = parseObject(text);
    if (!json)
        return std::nullopt;
    IntakeHandoffResponse response;
    // Either key may stay empty. For example, {"delivered":false} decodes to no nonce and
    // delivered false.
    if (!sj::readText(*json, "nonce", response.nonce) || !sj::readBool(*json, "delivered", response.delivered))
        return std::nullopt;
    return response;
}

} // namespace kestrova::handoff
