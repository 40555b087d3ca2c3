/*
 * Picks stills from a sequence of decoded frames, each given as a small single-byte-per-cell grid.
 * add checks each grid against the first one's size, holds frames from before the window start and
 * passes the rest to evaluate. Interval mode takes the frame nearest each evenly spaced target
 * time. Changes mode compares each grid with the previous frame and with a reference grid to
 * record first, change, transient and activity candidates. recordCandidate stores a downscaled
 * thumbnail per candidate, merges candidates closer than the spacing and charges their bytes
 * against the resource checks.
 */
#include "converter_engine/frame_export/frame_selector.h"

#include "kestrova_base/text/saturating_int.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrova::engine {

namespace {

using Reason = FrameManifest::Reason;

// 16 cells at a time with the compiler's portable vector types; lane counters are flushed
// before they can wrap.
std::int64_t countDifferences(const std::uint8_t* a, const std::uint8_t* b, std::size_t length, std::uint8_t t)
{
    using Lanes = std::uint8_t __attribute__((vector_size(16)));
    const Lanes limit = {t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t};
    std::int64_t count = 0;
    std::size_t i = 0;
    while (i + 16 <= length) {
        Lanes lanes = {};
        // Blocks of at most 255 iterations keep each 8-bit lane counter at 255 or below, so no
        // lane wraps before it is added to count.
        const std::size_t blockEnd = std::min(length, i + 16 * 255);
        for (; i + 16 <= blockEnd; i += 16) {
            Lanes x;
            Lanes y;
            std::memcpy(&x, a + i, 16);
            std::memcpy(&y, b + i, 16);
            // The absolute difference per lane, taken as the larger byte minus the smaller so that
            // nothing underflows.
            const Lanes difference = (x > y) ? Lanes(x - y) : Lanes(y - x);
            // A true lane comparison is all ones, which is 255 unsigned, so subtracting it adds 1
            // to that lane.
            lanes -= Lanes(difference > limit);
        }
        for (int lane = 0; lane < 16; ++lane)
            count += lanes[lane];
    }
    // Bytes left after the last full group of 16 are counted one by one under the same strict
    // greater-than-t rule.
    for (; i < length; ++i) {
        const int difference = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
        count += difference > t ? 1 : 0;
    }
    return count;
}

std::int64_t ceilingCells(double fraction, double cells)
{
    // Never below 1, so a zero fraction still needs one changed cell; 0.02 of 576 cells gives
    // ceil(11.52) = 12.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(fraction * cells)));
}

} // namespace

std::int64_t FrameSelector::Candidate::strength() const
{
    // First and last rank strongest, so a rival of the same tier never replaces them in
    // appendCandidate.
    if (reason == Reason::first || reason == Reason::last)
        return base::kInt64Max;
    return changedCells.value_or(0);
}

std::int64_t FrameSelector::tier(Reason reason)
{
    // The lower tier wins in appendCandidate; a value outside the listed reasons falls back to
    // tier 0.
    switch (reason) {
    case Reason::first:
    case Reason::last:
    case Reason::interval:
        return 0;
    case Reason::transient:
        return 1;
    case Reason::change:
    case Reason::unsettled:
        return 2;
    case Reason::activity:
        return 3;
    }
    return 0;
}

FrameSelector::FrameSelector(const FrameAnalysisSettings& settings, FrameSelectionMode mode, std::int64_t maxFrames,
                             std::int64_t memoryLimitBytes, std::optional<double> intervalWindowLength)
    : m_settings(settings)
    , m_mode(mode)
    , m_maxFrames(maxFrames)
    , m_memoryLimitBytes(memoryLimitBytes)
{
    if (mode != FrameSelectionMode::interval)
        return;
    m_intervalWindowLength = intervalWindowLength;
    const double window = intervalWindowLength.value_or(0);
    if (maxFrames <= 1) {
        m_intervalTargets = {0.0};
        return;
    }
    m_intervalTargets.reserve(static_cast<std::size_t>(maxFrames));
    // Targets include both ends: a 10 s window and 5 frames give 0, 2.5, 5, 7.5 and 10, and with
    // no window length every target is 0.
    for (std::int64_t i = 0; i < maxFrames; ++i)
        m_intervalTargets.push_back(double(i) * window / double(maxFrames - 1));
}

std::int64_t FrameSelector::countChangedCells(const FrameGrid& a, const FrameGrid& b, std::int64_t threshold)
{
    const auto x = a.bytes();
    const auto y = b.bytes();
    // Thresholds outside 0..255 are clamped, and only the shorter grid's length is compared.
    const auto t = static_cast<std::uint8_t>(std::clamp<std::int64_t>(threshold, 0, 255));
    return countDifferences(x.data(), y.data(), std::min(x.size(), y.size()), t);
}

std::int64_t FrameSelector::cells(const FrameGrid& a, const FrameGrid& b) const
{
    return countChangedCells(a, b, m_settings.cellDelta);
}

FrameGrid FrameSelector::makeThumbnail(const FrameGrid& grid, std::int64_t width, std::int64_t height,
                                       std::int64_t longEdge)
{
    const std::int64_t longest = std::max(width, height);
    if (longest <= longEdge)
        return grid;
    const double scale = double(longEdge) / double(longest);
    // Box-average downscale: 640×360 to a long edge of 64 gives 64×36, and each output cell is the
    // truncated mean of a 10×10 block.
    const auto outWidth = std::max<std::int64_t>(1, std::llround(scale * double(width)));
    const auto outHeight = std::max<std::int64_t>(1, std::llround(scale * double(height)));
    const auto source = grid.bytes();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(outWidth * outHeight));
    for (std::int64_t y = 0; y < outHeight; ++y) {
        const std::int64_t y0 = y * height / outHeight;
        // max keeps at least one source row and one source column for each output cell.
        const std::int64_t y1 = std::max(y0 + 1, (y + 1) * height / outHeight);
        for (std::int64_t x = 0; x < outWidth; ++x) {
            const std::int64_t x0 = x * width / outWidth;
            const std::int64_t x1 = std::max(x0 + 1, (x + 1) * width / outWidth);
            std::int64_t sum = 0;
            for (std::int64_t r = y0; r < y1; ++r) {
                for (std::int64_t c = x0; c < x1; ++c)
                    sum += source[static_cast<std::size_t>(r * width + c)];
            }
            out[static_cast<std::size_t>(y * outWidth + x)] =
                static_cast<std::uint8_t>(sum / ((y1 - y0) * (x1 - x0)));
        }
    }
    return FrameGrid(std::move(out));
}

void FrameSelector::appendCandidate(Candidate candidate, std::vector<Candidate>& list, double spacingSeconds)
{
    // Appended when the list is empty or the gap reaches spacingSeconds; a NaN gap also appends,
    // because the comparison is negated.
    if (list.empty() || !(candidate.frame.time - list.back().frame.time < spacingSeconds)) {
        list.push_back(std::move(candidate));
        return;
    }
    Candidate& last = list.back();
    // Within the spacing, a last still after a transient is kept alongside it, and so is anything
    // after a change that has a return time.
    if (candidate.reason == Reason::last && last.reason == Reason::transient) {
        list.push_back(std::move(candidate));
        return;
    }
    if (last.reason == Reason::change && last.returnTime) {
        list.push_back(std::move(candidate));
        return;
    }
    const std::int64_t newTier = tier(candidate.reason);
    const std::int64_t oldTier = tier(last.reason);
    // Otherwise only one survives: the newcomer replaces the last entry on a lower tier, or on an
    // equal tier if it is stronger; in any other case it is dropped.
    if (newTier < oldTier || (newTier == oldTier && last.strength() < candidate.strength()))
        last = std::move(candidate);
}

std::expected<void, FrameSelector::Failure> FrameSelector::add(const FrameGrid& grid, const Frame& frame)
{
    const std::int64_t w = frame.width;
    const std::int64_t h = frame.height;
    std::int64_t area = 0;
    // Rejects sizes outside 1..gridLongEdge, a width × height that overflows, and a byte count
    // that does not match the area.
    if (w < 1 || h < 1 || w > m_settings.gridLongEdge || h > m_settings.gridLongEdge ||
        __builtin_mul_overflow(w, h, &area) || grid.size() != area)
        return std::unexpected(Failure::gridMismatch);
    if (m_width != 0 && (w != m_width || h != m_height))
        return std::unexpected(Failure::gridMismatch);

    if (m_mode == FrameSelectionMode::changes) {
        m_maximumGridCapacity = std::max(m_maximumGridCapacity, grid.capacity());
        if (auto checked = checkResources(2, grid.capacity(), 0); !checked)
            return checked;
    }
    // Thresholds are derived once, from the first grid's cell count; quietCells rounds down while
    // the others round up.
    if (m_width == 0) {
        m_width = w;
        m_height = h;
        const double cellCount = double(area);
        m_minCells = ceilingCells(m_settings.minFraction, cellCount);
        m_quietCells = static_cast<std::int64_t>(std::floor(m_settings.quietFraction * cellCount));
        m_cutCells = ceilingCells(m_settings.cutFraction, cellCount);
    }
    // Frames from before the window start replace one another, so only the latest is held.
    if (frame.time < 0) {
        m_preStart = Held{frame, grid};
        return checkResources(1, 0, 0);
    }
    if (m_preStart) {
        Held held = std::move(*m_preStart);
        m_preStart.reset();
        // The held frame stands in for time 0 only when the first frame in the window starts after
        // 0; a frame exactly at 0 discards it.
        if (frame.time > 0) {
            held.frame.time = 0;
            if (auto evaluated = evaluate(held.grid, held.frame); !evaluated)
                return evaluated;
        }
    }
    if (auto evaluated = evaluate(grid, frame); !evaluated)
        return evaluated;
    return checkResources(0, 0, 0);
}

std::expected<void, FrameSelector::Failure> FrameSelector::evaluate(const FrameGrid& grid, const Frame& frame)
{
    std::expected<void, Failure> outcome;
    if (m_mode == FrameSelectionMode::changes)
        outcome = evaluateChange(grid, frame);
    else
        evaluateInterval(frame);
    // previous, lastFrame and the processed count move on even when the evaluation fails.
    m_previous = grid;
    m_lastFrame = frame;
    ++m_processedFrames;
    return outcome;
}

void FrameSelector::evaluateInterval(const Frame& frame)
{
    const double t = frame.time;
    while (m_intervalNextTarget < std::int64_t(m_intervalTargets.size())) {
        const double target = m_intervalTargets[static_cast<std::size_t>(m_intervalNextTarget)];
        if (target > t)
            break;
        // Takes whichever of this frame and the previous one is nearer the target, and a tie goes
        // to the previous frame: for target 2.5, frames at 2.0 and 3.0 are 0.5 away each, so 2.0
        // is taken.
        const bool takeThis = !m_lastFrame || t - target < target - m_lastFrame->time;
        const std::int64_t index = takeThis ? m_processedFrames : m_processedFrames - 1;
        // Several targets can land on the same frame, which is then stored only once.
        if (!m_intervalLastPickedIndex || *m_intervalLastPickedIndex != index) {
            m_intervalFrames.push_back(takeThis ? frame : *m_lastFrame);
            m_intervalLastPickedIndex = index;
        }
        ++m_intervalNextTarget;
    }
}

// The rule engine of the changes mode; the caller moves `previous` on whatever happens here.
std::expected<void, FrameSelector::Failure> FrameSelector::evaluateChange(const FrameGrid& grid, const Frame& frame)
{
    const double t = frame.time;
    // half is the return threshold: with minCells 12, a change counts as undone once the frame
    // differs from the reference in fewer than 6 cells.
    const std::int64_t half = m_minCells / 2;
    if (!m_lastFrame) {
        m_reference = grid;
        if (auto recorded = recordCandidate(frame, grid, Reason::first, std::nullopt); !recorded)
            return recorded;
        m_lastEmit = t;
        return {};
    }
    // A pending change whose quiet anchor has stayed still for settleSeconds is committed before
    // the current frame is judged.
    if (m_pending && m_quiet && t - m_quiet->frame.time >= m_settings.settleSeconds) {
        const Held anchor = *m_quiet;
        if (auto committed = commitSettled(anchor.frame, anchor.grid); !committed)
            return committed;
    }
    const std::int64_t dPrev = cells(grid, m_previous);
    std::int64_t dRef = cells(grid, m_reference);

    if (dPrev >= m_cutCells) {
        // The frame before the cut is recorded, with the cut time as its return time, only when
        // the change has been pending for settleSeconds, the current frame still differs from the
        // reference by at least half, the cut hold has passed since the last cut, and that earlier
        // frame differs from the last candidate by at least minCells.
        const bool cutRecords = m_pending && t - m_pendingStart >= m_settings.settleSeconds && dRef >= half &&
                                (!m_lastCut || t - *m_lastCut >= m_settings.cutHoldSeconds) &&
                                cells(m_previous, m_lastCandidateGrid) >= m_minCells;
        if (cutRecords) {
            const Frame before = *m_lastFrame;
            const FrameGrid beforeGrid = m_previous;
            if (auto recorded = recordCandidate(before, beforeGrid, Reason::change, cells(beforeGrid, m_reference), t);
                !recorded)
                return recorded;
            m_reference = beforeGrid;
            m_lastEmit = before.time;
            m_pending = false;
            m_peak.reset();
            m_quiet.reset();
            // dRef is measured again against the new reference, so the rules below judge the
            // current frame against it.
            dRef = cells(grid, m_reference);
        }
        // Every cut restarts the hold, whether or not it recorded anything.
        m_lastCut = t;
    }
    // While idle, a change starts pending once the frame differs from the reference by at least
    // minCells, and the peak and quiet anchor both start at this frame.
    if (!m_pending) {
        if (dRef >= m_minCells) {
            m_pending = true;
            m_pendingStart = t;
            m_peak = Peak{frame, dRef, grid};
            m_quiet = Held{frame, grid};
        }
        return {};
    }
    if ((!m_peak && dRef >= 1) || (m_peak && dRef > m_peak->cells))
        m_peak = Peak{frame, dRef, grid};

    // The frame is back near the reference: a pending change whose peak reached twice minCells is
    // recorded as transient, returning at t, and in either case pending ends.
    if (dRef < half) {
        if (m_peak && m_peak->cells >= 2 * m_minCells) {
            const Peak peak = *m_peak;
            if (auto recorded = recordCandidate(peak.frame, peak.grid, Reason::transient, peak.cells, t); !recorded)
                return recorded;
        }
        m_pending = false;
        m_peak.reset();
        m_quiet.reset();
        return {};
    }
    // A frame close to both the previous frame and the quiet anchor leaves the anchor in place, so
    // the settle time keeps counting from that anchor.
    if (dPrev <= m_quietCells && m_quiet && cells(grid, m_quiet->grid) <= m_quietCells)
        return {};
    m_quiet = Held{frame, grid};
    // Sustained motion: once activitySeconds have passed since the later of the last emit and the
    // pending start, a frame at least 4 × minCells from the reference is recorded as activity and
    // becomes the new reference, while the change stays pending.
    if (t - std::max(m_lastEmit, m_pendingStart) >= m_settings.activitySeconds && dRef >= 4 * m_minCells) {
        if (auto recorded = recordCandidate(frame, grid, Reason::activity, dRef); !recorded)
            return recorded;
        m_reference = grid;
        m_lastEmit = t;
        m_pendingStart = t;
        m_peak.reset();
    }
    return {};
}

std::expected<void, FrameSelector::Failure> FrameSelector::commitSettled(const Frame& frame, const FrameGrid& grid)
{
    // Recording is skipped when this frame is already the latest candidate, but the reference and
    // the pending state are reset in either case.
    if (m_lastCandidateFrameNumber != frame.n) {
        if (auto recorded = recordCandidate(frame, grid, Reason::change, cells(grid, m_reference)); !recorded)
            return recorded;
    }
    m_reference = grid;
    m_lastEmit = frame.time;
    m_pending = false;
    m_peak.reset();
    m_quiet.reset();
    return {};
}

std::expected<void, FrameSelector::Failure> FrameSelector::recordCandidate(const Frame& frame, const FrameGrid& grid,
                                                                           Reason reason,
                                                                           std::optional<std::int64_t> changedCells,
                                                                           std::optional<double> returnTime)
{
    if (auto checked = checkResources(1, 0, 0); !checked)
        return checked;
    FrameGrid thumbnail = makeThumbnail(grid, m_width, m_height, m_settings.pruneLongEdge);
    // Each thumbnail is charged its capacity plus 128 bytes, with saturating addition.
    const std::int64_t charge = base::saturatingAdd(thumbnail.capacity(), 128);
    if (auto checked = checkResources(1, 0, thumbnail.capacity()); !checked)
        return checked;

    const std::size_t countBefore = m_candidates.size();
    const std::int64_t lastChargeBefore =
        m_candidates.empty() ? 0 : base::saturatingAdd(m_candidates.back().thumbnail.capacity(), 128);
    appendCandidate(Candidate{frame, reason, changedCells, std::move(thumbnail), returnTime}, m_candidates,
                    m_settings.spacingSeconds);
    // The byte count follows appendCandidate: a new entry adds its charge, a replacement swaps the
    // old charge (floored at 0) for the new one, and a dropped candidate changes nothing.
    if (m_candidates.size() > countBefore) {
        m_retainedThumbnailBytes = base::saturatingAdd(m_retainedThumbnailBytes, charge);
    } else if (!m_candidates.empty() && m_candidates.back().frame.n == frame.n) {
        m_retainedThumbnailBytes = base::saturatingAdd(std::max<std::int64_t>(m_retainedThumbnailBytes - lastChargeBefore, 0),
                                                 charge);
    }
    if (auto checked = checkResources(0, 0, 0); !checked)
        return checked;
    // Updated on every call that gets this far, whether or not appendCandidate kept the entry.
    m_lastCandidateFrameNumber = frame.n;
    m_lastCandidateGrid = grid;
    return {};
}

} // namespace kestrova::engine
