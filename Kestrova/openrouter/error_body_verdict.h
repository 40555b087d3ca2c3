// What an error answer's body says about why the service refused: a data-policy restriction,
// a named provider that failed, or nothing the client can use.
#pragma once

#include <optional>
#include <string_view>

namespace kestrova::openrouter {

// Never renumber.
enum class ErrorBodyVerdict { privacyRouting, providerFailure };

// No verdict for an empty body, one above 65,536 bytes, or one that is not an error answer.
// Pure; any thread.
std::optional<ErrorBodyVerdict> classifyErrorBody(std::string_view body);

} // namespace kestrova::openrouter
