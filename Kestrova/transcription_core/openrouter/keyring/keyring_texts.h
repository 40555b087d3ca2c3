// What the keyring shows of the stored key (its item's label in the keyring manager). English only.
#pragma once

#include <string_view>

namespace kestrova::openrouter::texts {

inline constexpr std::string_view kKeyringItemLabel = "Kestrova: OpenRouter API key";

} // namespace kestrova::openrouter::texts
