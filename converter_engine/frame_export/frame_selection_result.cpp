// Ending a frame selection: the closing candidates, the budget pruning and the result.
#include "converter_engine/frame_export/frame_selection_result.h"

#include "converter_engine/frame_export/frame_selector.h"
#include "converter_engine/frame_export/selection_pruning.h"

#include <algorithm>
#include <cassert>
#include <set>

namespace kestrova::engine {

// Callable only on an rvalue. If a frame from before the window start is still held because no
// later frame replaced it, it is evaluated at time 0 before the result is built.
std::expected<FrameSelectionResult, FrameSelector::Failure> FrameSelector::finish(
    std::optional<std::int64_t> expectedFrameCount, bool trimmed, double windowEnd) &&
{
    // In interval mode the targets were spread over the window length given at construction, so
    // that length must equal the end passed here.
    assert(m_mode != FrameSelectionMode::interval || m_intervalWindowLength == windowEnd);
    if (auto checked = checkResources(0, 0, 0); !checked)
        return std::unexpected(checked.error());
    m_finalizing = true;
    if (m_preStart) {
        Held held = std::move(*m_preStart);
        m_preStart.reset();
        held.frame.time = 0;
        if (auto evaluated = evaluate(held.grid, held.frame); !evaluated)
            return std::unexpected(evaluated.error());
    }
    return buildResult(expectedFrameCount, trimmed, windowEnd);
}

std::expected<std::vector<FrameSelector::Candidate>, FrameSelector::Failure> FrameSelector::closingCandidates(
    double closingTime) const
{
    // Works on a copy, so the selector itself is unchanged and the method can stay const; the
    // candidates are moved out of the copy.
    FrameSelector copy = *this;
    if (copy.m_pending) {
        // A pending change whose quiet anchor has held for settleSeconds by closingTime is
        // committed as settled; otherwise a peak of at least twice minCells is kept as unsettled.
        if (copy.m_quiet && closingTime - copy.m_quiet->frame.time >= copy.m_settings.settleSeconds) {
            const Held anchor = *copy.m_quiet;
            if (auto committed = copy.commitSettled(anchor.frame, anchor.grid); !committed)
                return std::unexpected(committed.error());
        } else if (copy.m_peak && copy.m_peak->cells >= 2 * copy.m_minCells) {
            const Peak peak = *copy.m_peak;
            if (auto recorded = copy.recordCandidate(peak.frame, peak.grid, FrameManifest::Reason::unsettled,
                                                     peak.cells);
                !recorded)
                return std::unexpected(recorded.error());
        }
    }
    // The last decoded frame becomes a candidate only if it is not already the latest candidate
    // and its grid differs from that candidate's grid in at least minCells cells.
    if (copy.m_lastFrame && copy.m_lastCandidateFrameNumber != copy.m_lastFrame->n) {
        const std::int64_t count = copy.cells(copy.m_previous, copy.m_lastCandidateGrid);
        if (count >= copy.m_minCells) {
            const Frame last = *copy.m_lastFrame;
            const FrameGrid lastGrid = copy.m_previous;
            if (auto recorded = copy.recordCandidate(last, lastGrid, FrameManifest::Reason::last, count); !recorded)
                return std::unexpected(recorded.error());
        }
    }
    return std::move(copy.m_candidates);
}

FrameSelectionResult FrameSelector::intervalResult(double decodedUntil, std::vector<FrameWarning> warnings) const
{
    std::vector<Frame> entries = m_intervalFrames;
    const bool targetsLeft = m_intervalNextTarget < std::int64_t(m_intervalTargets.size());
    // If any target was never reached, the last frame is appended unless it is already the last
    // interval pick.
    if (targetsLeft && (!m_intervalLastPickedIndex || *m_intervalLastPickedIndex != m_processedFrames - 1))
        entries.push_back(*m_lastFrame);
    FrameSelectionResult result;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Each still holds until the next still's time, and the final one holds until
        // decodedUntil.
        const double holdsUntil = i + 1 < entries.size() ? entries[i + 1].time : decodedUntil;
        result.frames.push_back({entries[i], FrameManifest::Reason::interval, std::nullopt, holdsUntil, false});
    }
    result.candidates = std::int64_t(entries.size());
    result.decodedUntil = decodedUntil;
    result.warnings = std::move(warnings);
    return result;
}

std::expected<FrameSelectionResult, FrameSelector::Failure> FrameSelector::buildResult(
    std::optional<std::int64_t> expectedFrameCount, bool trimmed, double windowEnd) const
{
    // No frame was decoded, so the result is empty and has no warnings.
    if (!m_lastFrame)
        return FrameSelectionResult{};

    std::vector<FrameWarning> warnings;
    double decodedUntil = windowEnd;
    double closingTime = windowEnd;
    if (!trimmed && expectedFrameCount) {
        const double decodedEnd = m_lastFrame->time + m_lastFrame->duration;
        // The tolerance is the larger of two frame durations and 2 seconds.
        const double tolerance = 2 * m_lastFrame->duration >= 2.0 ? 2 * m_lastFrame->duration : 2.0;
        // Example: window end 60 and a last frame at 40 lasting 0.04 give decodedEnd 40.04 < 58;
        // if the processed count plus 2 is below the expected count, the warning is added,
        // decodedUntil becomes 40.04 and candidates close at 40.
        if (decodedEnd < windowEnd - tolerance && m_processedFrames + 2 < *expectedFrameCount) {
            warnings.push_back(FrameWarning::decodedShort);
            decodedUntil = std::min(decodedEnd, windowEnd);
            closingTime = m_lastFrame->time;
        }
    }
    if (m_mode == FrameSelectionMode::interval)
        return intervalResult(decodedUntil, std::move(warnings));

    auto list = closingCandidates(closingTime);
    if (!list)
        return std::unexpected(list.error());
    const std::size_t n = list->size();
    std::vector<std::int64_t> tiers(n);
    std::vector<double> times(n);
    for (std::size_t i = 0; i < n; ++i) {
        tiers[i] = tier((*list)[i].reason);
        times[i] = (*list)[i].frame.time;
    }
    // pruneToBudget returns one keep flag per candidate, index for index.
    const std::vector<bool> keep =
        pruneToBudget(tiers, times, m_maxFrames, *list, m_settings.cellDelta, m_settings.pruneGapFactor);

    std::vector<const Candidate*> kept;
    std::set<std::size_t> prunedAfter;
    // A dropped candidate marks the span after the most recently kept one, and drops before the
    // first kept still are not marked: keep, drop, drop, keep marks index 0 only.
    for (std::size_t i = 0; i < n; ++i) {
        if (keep[i])
            kept.push_back(&(*list)[i]);
        else if (!kept.empty())
            prunedAfter.insert(kept.size() - 1);
    }

    FrameSelectionResult result;
    result.candidates = std::int64_t(n);
    result.prunedByBudget = std::int64_t(n - kept.size());
    if (result.prunedByBudget > 0)
        warnings.push_back(FrameWarning::budgetPruned);
    for (std::size_t j = 0; j < kept.size(); ++j) {
        const Candidate& candidate = *kept[j];
        const double next = j + 1 < kept.size() ? kept[j + 1]->frame.time : decodedUntil;
        // A candidate whose returnTime comes before the next kept still holds only until that
        // return.
        const double holdsUntil = candidate.returnTime && *candidate.returnTime < next ? *candidate.returnTime : next;
        result.frames.push_back(
            {candidate.frame, candidate.reason, candidate.changedCells, holdsUntil, prunedAfter.contains(j)});
    }
    result.decodedUntil = decodedUntil;
    result.warnings = std::move(warnings);
    return result;
}

} // namespace kestrova::engine
