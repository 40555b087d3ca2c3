// Completeness of a take's segment list.
#include "Kestrova/recording/takes/take_segments.h"

#include <algorithm>

namespace kestrova::app {

bool isCompleteSegmentList(std::vector<std::pair<std::int64_t, std::string>>& segments, std::int64_t started)
{
    // Sorts in place before checking, so the caller's list is left sorted even when false is
    // returned.
    std::sort(segments.begin(), segments.end());
    if (static_cast<std::int64_t>(segments.size()) < started)
        return false;
    // Position k must hold number k: numbers 0, 1, 3 fail at position 2, and a duplicate also
    // fails.
    for (std::size_t k = 0; k < segments.size(); ++k)
        if (segments[k].first != static_cast<std::int64_t>(k))
            return false;
    return true;
}

} // namespace kestrova::app
