// The names of a take's segment files: "segment-%05d.mp4", and which names are exactly that.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::app {

// "segment-00007.mp4"; numbers of six digits and more keep all of them.
std::string segmentName(std::int64_t number);

// The number of a canonical segment name: formatting it gives back the same name.
std::optional<std::int64_t> canonicalSegmentNumber(std::string_view name);

} // namespace kestrova::app
