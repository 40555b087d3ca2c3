// The service's answers about models and the API key: the model list, one model's endpoints and
// the key's limits. Plain values; unknown members are ignored.
#pragma once

#include "Kestrova/transcription_core/openrouter/decimal.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::openrouter {

struct ORArchitecture {
    std::optional<std::vector<std::string>> input_modalities;
    std::optional<std::vector<std::string>> output_modalities;
    std::optional<std::string> modality;
    std::optional<std::string> tokenizer;
    bool operator==(const ORArchitecture&) const = default;
};

// Price components under any member names ("prompt", "completion", …) as exact decimal text:
// a string member as written, a number member as its plain decimal text ("1e-6" gives
// "0.000001"); members of any other kind are left out and never fail the record.
struct ORPricing {
    std::map<std::string, std::string> values;
    bool operator==(const ORPricing&) const = default;
};

struct ORModel {
    std::string id;
    std::optional<std::string> name;
    std::optional<ORArchitecture> architecture;
    std::optional<ORPricing> pricing;
    std::optional<std::int64_t> context_length;
    std::optional<std::vector<std::string>> supported_parameters;
    bool operator==(const ORModel&) const = default;
};

struct ORModelListResponse {
    std::vector<ORModel> data;
    bool operator==(const ORModelListResponse&) const = default;
};

struct OREndpoint {
    std::optional<std::string> name;
    std::optional<std::string> provider_name;
    std::optional<std::int64_t> status;
    std::optional<ORPricing> pricing;
    std::optional<std::vector<std::string>> supported_parameters;
    std::optional<std::int64_t> context_length;
    bool operator==(const OREndpoint&) const = default;
};

struct ORModelEndpoints {
    std::string id;
    std::optional<std::string> name;
    std::optional<ORArchitecture> architecture;
    std::optional<std::vector<OREndpoint>> endpoints;
    bool operator==(const ORModelEndpoints&) const = default;
};

struct ORModelEndpointsResponse {
    ORModelEndpoints data;
    bool operator==(const ORModelEndpointsResponse&) const = default;
};

struct ORKeyInfo {
    std::optional<std::string> label;
    std::optional<Decimal> limit; // only from a JSON number; a numeric string fails the record
    std::optional<Decimal> usage;
    std::optional<bool> is_free_tier;
    bool operator==(const ORKeyInfo&) const = default;
};

struct ORKeyResponse {
    ORKeyInfo data;
    bool operator==(const ORKeyResponse&) const = default;
};

// Each decodes a whole answer body. None when the body is not JSON (or nests too deep), or when
// a required member is missing or any listed member has another type: one bad model fails the
// whole list. Pure; any thread.
std::optional<ORModelListResponse> decodeModelList(std::string_view body);
std::optional<ORModelEndpointsResponse> decodeModelEndpoints(std::string_view body);
std::optional<ORKeyResponse> decodeKeyResponse(std::string_view body);

} // namespace kestrova::openrouter
