// The error-body classifier: codes first, then phrases of the message, then a provider name.
#include "Kestrova/openrouter/error_body_verdict.h"

#include "Kestrova/openrouter/or_error_response.h"
#include "converter_engine/platform/ascii_text.h"

#include <array>

namespace kestrova::openrouter {

namespace {

// Bodies above this size are refused before any decoding.
constexpr std::size_t kMaximumBodyBytes = 65536;

// Compared whole, after lowering ASCII letters, so case does not matter.
constexpr std::array<std::string_view, 4> kPrivacyCodes{"no_allowed_providers", "data_policy", "invalid_data_policy",
                                                        "data_policy_violation"};
// Searched as substrings of the lowered message, and only when no code matched.
constexpr std::array<std::string_view, 5> kPrivacyPhrases{"data policy", "data_collection", "data collection",
                                                          "no allowed providers", "no endpoints found"};

bool isBlank(std::string_view text)
{
    // Empty text or only whitespace counts as blank.
    return text.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

} // namespace

std::optional<ErrorBodyVerdict> classifyErrorBody(std::string_view body)
{
    if (body.empty() || body.size() > kMaximumBodyBytes)
        return std::nullopt;
    auto decoded = ORErrorResponse::decode(body);
    // An answer that decodes but carries no error object gives no verdict.
    if (!decoded || !decoded->error)
        return std::nullopt;
    const auto& error = *decoded->error;
    if (error.code) {
        auto code = platform::asciiLower(*error.code);
        for (auto known : kPrivacyCodes) {
            if (code == known)
                return ErrorBodyVerdict::privacyRouting;
        }
    }
    if (error.message) {
        auto message = platform::asciiLower(*error.message);
        for (auto phrase : kPrivacyPhrases) {
            // Example: "No endpoints found matching your data policy" contains "data policy" and
            // counts as privacy routing.
            if (message.find(phrase) != std::string::npos)
                return ErrorBodyVerdict::privacyRouting;
        }
    }
    // A provider name counts only when neither a code nor a phrase matched, and only when it holds
    // a non-whitespace character.
    if (error.metadata && error.metadata->provider_name && !isBlank(*error.metadata->provider_name))
        return ErrorBodyVerdict::providerFailure;
    return std::nullopt;
}

} // namespace kestrova::openrouter
