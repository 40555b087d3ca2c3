// The engine's bounded JSON reader, under the names the preset and preference code uses.
#pragma once

#include "presets_model/json_fragment.h"

#include "kestrova_base/json/bounded_json.h"

#include <nlohmann/json.hpp>

namespace kestrova::presets {

// Every value the reader accepts can be kept whole as a fragment.
inline constexpr int kMaxJsonDepth = JSONFragment::kMaxDepth;
static_assert(kMaxJsonDepth == engine::kMaxJsonDepth);

using engine::JsonLimits;
using engine::parseBoundedJson;

} // namespace kestrova::presets
