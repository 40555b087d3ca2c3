// Field-by-field decoding of the model and key answers; only price maps are tolerant.
#include "Kestrova/transcription_core/openrouter/or_model_responses.h"

#include "Kestrova/transcription_core/openrouter/exact_json.h"
#include "kestrova_base/json/strict_json.h"

namespace kestrova::openrouter {

namespace {

namespace sj = base::strict_json;
using Json = nlohmann::json;

// An optional list of strings. A missing member leaves out empty and succeeds. A non-array, or any
// element that is not a string, fails the record.
bool readTexts(const Json& object, std::string_view key, std::optional<std::vector<std::string>>& out)
{
    out.reset();
    const Json* value = sj::member(object, key);
    if (!value)
        return true;
    if (!value->is_array())
        return false;
    std::vector<std::string> texts;
    for (const Json& element : *value) {
        if (!element.is_string())
            return false;
        texts.push_back(element.get<std::string>());
    }
    out = std::move(texts);
    return true;
}

// A required member; fails when missing, null or not a string.
bool readRequiredText(const Json& object, std::string_view key, std::string& out)
{
    std::optional<std::string> value;
    // readText can succeed with an empty optional, so the second test is what makes the member
    // required.
    if (!sj::readText(object, key, value) || !value)
        return false;
    out = std::move(*value);
    return true;
}

// out is cleared first, so a failure never leaves an earlier value behind. A present member is
// kept only when exactNumber accepts it, and anything else fails.
bool readExactNumber(const Json& object, std::string_view key, std::optional<Decimal>& out)
{
    out.reset();
    const Json* value = sj::member(object, key);
    if (!value)
        return true;
    out = exactNumber(*value);
    return out.has_value();
}

// Only a non-object fails here. Members that are neither strings nor exact numbers are skipped, so
// one odd price component never drops the model.
std::optional<ORPricing> pricingFrom(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    ORPricing pricing;
    for (const auto& [name, member] : value.items()) {
        // Strings are stored as written, without checking that they parse as a number. parsePrice
        // deals with that later.
        if (member.is_string()) {
            pricing.values[name] = member.get<std::string>();
        } else if (auto number = exactNumber(member)) {
            pricing.values[name] = number->text();
        }
    }
    return pricing;
}

// An optional record: absent or null reads as absent; another shape fails.
template <typename Record, typename Decode>
bool readRecord(const Json& object, std::string_view key, std::optional<Record>& out, Decode decode)
{
    out.reset();
    const Json* value = sj::member(object, key);
    if (!value)
        return true;
    // The decoder's empty optional is the result, so a present member of the wrong shape fails the
    // enclosing record.
    out = decode(*value);
    return out.has_value();
}

std::optional<ORArchitecture> architectureFrom(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    ORArchitecture architecture;
    if (!readTexts(value, "input_modalities", architecture.input_modalities)
        || !readTexts(value, "output_modalities", architecture.output_modalities)
        || !sj::readText(value, "modality", architecture.modality)
        || !sj::readText(value, "tokenizer", architecture.tokenizer))
        return std::nullopt;
    return architecture;
}

std::optional<ORModel> modelFrom(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    ORModel model;
    // The || chain stops at the first member that fails. "id" is the only member whose absence
    // fails the model.
    if (!readRequiredText(value, "id", model.id) || !sj::readText(value, "name", model.name)
        || !readRecord(value, "architecture", model.architecture, architectureFrom)
        || !readRecord(value, "pricing", model.pricing, pricingFrom)
        || !sj::readInt(value, "context_length", model.context_length)
        || !readTexts(value, "supported_parameters", model.supported_parameters))
        return std::nullopt;
    return model;
}

std::optional<OREndpoint> endpointFrom(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    OREndpoint endpoint;
    // An endpoint has no required member, so {} decodes to an endpoint with every field empty.
    if (!sj::readText(value, "name", endpoint.name) || !sj::readText(value, "provider_name", endpoint.provider_name)
        || !sj::readInt(value, "status", endpoint.status)
        || !readRecord(value, "pricing", endpoint.pricing, pricingFrom)
        || !readTexts(value, "supported_parameters", endpoint.supported_parameters)
        || !sj::readInt(value, "context_length", endpoint.context_length))
        return std::nullopt;
    return endpoint;
}

// Every element must decode; one bad element fails the list.
template <typename Record, typename Decode>
std::optional<std::vector<Record>> listFrom(const Json& value, Decode decode)
{
    if (!value.is_array())
        return std::nullopt;
    std::vector<Record> records;
    for (const Json& element : value) {
        auto record = decode(element);
        if (!record)
            return std::nullopt;
        records.push_back(std::move(*record));
    }
    return records;
}

std::optional<ORModelEndpoints> modelEndpointsFrom(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    ORModelEndpoints model;
    // The lambda fixes listFrom's Record type so readRecord can call it. A missing "endpoints"
    // reads as absent, but one bad endpoint fails the whole answer.
    if (!readRequiredText(value, "id", model.id) || !sj::readText(value, "name", model.name)
        || !readRecord(value, "architecture", model.architecture, architectureFrom)
        || !readRecord(value, "endpoints", model.endpoints,
                       [](const Json& list) { return listFrom<OREndpoint>(list, endpointFrom); }))
        return std::nullopt;
    return model;
}

std::optional<ORKeyInfo> keyInfoFrom(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    ORKeyInfo info;
    // "limit" and "usage" must be numbers exactNumber accepts. Every member is optional, so {}
    // decodes.
    if (!sj::readText(value, "label", info.label) || !readExactNumber(value, "limit", info.limit)
        || !readExactNumber(value, "usage", info.usage) || !sj::readBool(value, "is_free_tier", info.is_free_tier))
        return std::nullopt;
    return info;
}

// The required "data" member of a body.
const Json* dataOf(const std::optional<Json>& document)
{
    // Null for a parse failure, a non-object document, or a document without "data". All three
    // decoders treat this as a failed decode.
    if (!document || !document->is_object())
        return nullptr;
    return sj::member(*document, "data");
}

} // namespace

std::optional<ORModelListResponse> decodeModelList(std::string_view body)
{
    const auto document = parseExactJson(body);
    const Json* data = dataOf(document);
    if (!data)
        return std::nullopt;
    // listFrom fails on the first bad model, so the answer is none rather than a shorter list.
    auto models = listFrom<ORModel>(*data, modelFrom);
    if (!models)
        return std::nullopt;
    return ORModelListResponse{std::move(*models)};
}

std::optional<ORModelEndpointsResponse> decodeModelEndpoints(std::string_view body)
{
    const auto document = parseExactJson(body);
    const Json* data = dataOf(document);
    if (!data)
        return std::nullopt;
    // Unlike the model list, "data" here is a single object, not an array.
    auto endpoints = modelEndpointsFrom(*data);
    if (!endpoints)
        return std::nullopt;
    return ORModelEndpointsResponse{std::move(*endpoints)};
}

std::optional<ORKeyResponse> decodeKeyResponse(std::string_view body)
{
    const auto document = parseExactJson(body);
    const Json* data = dataOf(document);
    if (!data)
        return std::nullopt;
    auto info = keyInfoFrom(*data);
    if (!info)
        return std::nullopt;
    return ORKeyResponse{std::move(*info)};
}

} // namespace kestrova::openrouter
