// What crosses the transport: one request to the transcription service and its answer.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::openrouter {

struct OpenRouterQueryItem {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const OpenRouterQueryItem&) const = default;
};

struct OpenRouterRequest {
    std::string method = "GET";
    // Absolute path on the service, "/api/v1/models"; a "/" inside stays a separator.
    std::string path;
    // Appended only when not empty.
    std::vector<OpenRouterQueryItem> query;
    std::optional<std::string> body;
    // Absent: no Content-Type header at all.
    std::optional<std::string> contentType;
    // The user's key, sent as a bearer authorization; absent: no Authorization header.
    std::optional<std::string> apiKey;
    // Seconds: the connect time-out and the longest stretch without a byte either way.
    double timeout = 30;
    bool operator==(const OpenRouterRequest&) const = default;
};

struct OpenRouterResponse {
    // A redirect is an answer of its own: it is never followed.
    int statusCode = 0;
    std::string body;
    // Retry-After as a non-negative delay from when the headers arrived.
    std::optional<double> retryAfter;
    // X-Generation-Id as received.
    std::optional<std::string> generationID;
    bool operator==(const OpenRouterResponse&) const = default;
};

} // namespace kestrova::openrouter
