// What every client of the transcription service shares: where it is, how hard to retry, and
// which model identifiers may go into a request path.
#pragma once

#include <string_view>

namespace kestrova::openrouter {

namespace OpenRouterConfig {

// Scheme and host only; the transport refuses anything else.
inline constexpr std::string_view baseURL = "https://openrouter.ai";

struct RetryPolicy {
    // Attempts in all, the first included; at least 1.
    int maxAttempts = 3;
    double baseDelay = 1.0;
    double maxDelay = 20.0;
    double maxHonouredRetryAfter = 60.0;
    bool operator==(const RetryPolicy&) const = default;
};

// Exactly two "/"-separated segments, each of letters, digits, ".", "_" and "-", neither empty
// nor "." nor "..": an identifier that is safe inside a request path.
bool isValidModelID(std::string_view id);

} // namespace OpenRouterConfig

} // namespace kestrova::openrouter
