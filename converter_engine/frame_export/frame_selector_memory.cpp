// The change selector's memory estimate: computed from counts and buffer capacities before every
// step that can grow the kept state, so a long or busy video fails cleanly instead of growing.
#include "converter_engine/frame_export/frame_selector.h"

#include "kestrova_base/text/saturating_int.h"

#include <algorithm>

namespace kestrova::engine {

namespace {

// factor × count + 128, saturating.
std::int64_t term(std::int64_t factor, std::int64_t count)
{
    return base::saturatingAdd(base::saturatingMul(factor, count), 128);
}

} // namespace

// The estimate sums fixed overheads, the grids held now and per-candidate costs, all with
// saturating arithmetic, so an overflowing count gives a huge value that exceeds any limit instead
// of wrapping.
std::int64_t FrameSelector::memoryEstimate(std::int64_t additionalCandidates, std::int64_t extraGridBytes,
                                           std::int64_t extraThumbnailBytes) const
{
    // Outside finishing, room for two more candidates is kept beyond what the caller asks for. For
    // example, with 10 candidates and one more requested, k = 3, n = 13 and listCapacity = max(90,
    // current capacity).
    const std::int64_t reserve = m_finalizing ? 0 : 2;
    const std::int64_t k = base::saturatingAdd(additionalCandidates, reserve);
    const std::int64_t n = base::saturatingAdd(std::int64_t(m_candidates.size()), k);
    const std::int64_t listCapacity =
        std::max(base::saturatingAdd(base::saturatingMul(2, n), 64), std::int64_t(m_candidates.capacity()));
    const std::int64_t edge = m_settings.pruneLongEdge;
    const std::int64_t thumbBound =
        std::max(base::saturatingAdd(base::saturatingMul(2, base::saturatingMul(edge, edge)), 4096), m_maximumGridCapacity);

    std::int64_t gridBytes = 0;
    const FrameGrid empty;
    // A missing peak, quiet or pre-start grid counts as an empty grid, so each of the six slots
    // still adds its 128 bytes.
    for (const FrameGrid* grid : {&m_previous, &m_reference, &m_lastCandidateGrid, m_peak ? &m_peak->grid : &empty,
                                  m_quiet ? &m_quiet->grid : &empty, m_preStart ? &m_preStart->grid : &empty})
        gridBytes = base::saturatingAdd(gridBytes, base::saturatingAdd(grid->capacity(), 128));
    gridBytes = base::saturatingAdd(gridBytes, base::saturatingAdd(extraGridBytes, 128));
    // Room for two more grids of the largest capacity seen so far.
    gridBytes = base::saturatingAdd(gridBytes, base::saturatingMul(2, base::saturatingAdd(m_maximumGridCapacity, 128)));

    // Kept frames are bounded by maxFrames (at least 2) and by n; with maxFrames 1 and n 13, m is
    // 2.
    const std::int64_t m = std::min(std::max<std::int64_t>(m_maxFrames, 2), n);

    const std::int64_t terms[] = {
        4096,
        gridBytes,
        m_retainedThumbnailBytes,
        base::saturatingMul(base::saturatingAdd(std::max(thumbBound, extraThumbnailBytes), 128), base::saturatingAdd(k, 1)),
        base::saturatingMul(3, term(96, listCapacity)),
        term(16, n),
        term(2, n),
        base::saturatingMul(6, term(16, n)),
        term(320, n),
        term(288, m),
        term(176, m),
        term(64, m),
    };
    std::int64_t estimate = 0;
    for (std::int64_t value : terms)
        estimate = base::saturatingAdd(estimate, value);
    return estimate;
}

std::expected<void, FrameSelector::Failure> FrameSelector::checkResources(std::int64_t additionalCandidates,
                                                                          std::int64_t extraGridBytes,
                                                                          std::int64_t extraThumbnailBytes)
{
    // Interval mode never fails here and leaves the accounted peak unchanged.
    if (m_mode == FrameSelectionMode::interval)
        return {};
    const std::int64_t estimate = memoryEstimate(additionalCandidates, extraGridBytes, extraThumbnailBytes);
    if (estimate > m_memoryLimitBytes)
        return std::unexpected(Failure::resourceLimit);
    // Only estimates that pass the limit raise the reported peak.
    m_accountedPeakBytes = std::max(m_accountedPeakBytes, estimate);
    return {};
}

} // namespace kestrova::engine
