// Cutting a candidate list down to the frame budget: a heap of removal keys ordered by tier,
// gap, cost and position, with stale keys skipped by version.
#pragma once

#include "converter_engine/frame_export/frame_selector.h"

#include <cstdint>
#include <vector>

namespace kestrova::engine {

// ⌊256 × log2(x + 1)⌋ in integers, the same on every machine; 0 for x ≤ 0.
std::int64_t fixedPointLog2(std::int64_t x);

// One keep flag per candidate. `tiers` and `times` run parallel to `candidates` (times rising);
// the first and the last candidate are always kept. Differences are counted on the thumbnails
// with `cellDelta`.
std::vector<bool> pruneToBudget(const std::vector<std::int64_t>& tiers, const std::vector<double>& times,
                                std::int64_t budget, const std::vector<FrameSelector::Candidate>& candidates,
                                std::int64_t cellDelta, double gapFactor);

} // namespace kestrova::engine
