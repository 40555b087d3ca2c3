// Whether a take's segment files, as numbered names, are complete. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::app {

// Sorts by number, then requires segment 0, 1, 2, … without a gap and at least `started` of
// them; more files than started are fine (a crash after a segment began).
bool isCompleteSegmentList(std::vector<std::pair<std::int64_t, std::string>>& segments, std::int64_t started);

} // namespace kestrova::app
