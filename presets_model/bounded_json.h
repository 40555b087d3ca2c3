// JSON read from files: nesting past a fixed depth is refused while parsing, so a hostile
// document can never drive a recursive walk (reading, copying, writing) off the stack.
#pragma once

#include "presets_model/json_fragment.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace kestrova::presets {

// Deep enough for anything this program writes; every value it accepts can be kept whole.
inline constexpr int kMaxJsonDepth = JSONFragment::kMaxDepth;

// nullopt when the text is not one JSON value or nests arrays and objects deeper than
// maxDepth. The parser itself keeps its nesting on the heap. Any thread.
std::optional<nlohmann::json> parseBoundedJson(std::string_view text, int maxDepth = kMaxJsonDepth);

} // namespace kestrova::presets
