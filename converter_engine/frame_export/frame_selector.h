// Chooses the frames worth keeping as stills while the analysis pass decodes a video: where the
// picture changes ("changes" mode) or the frames nearest to evenly spaced times ("interval"),
// within a memory budget, and ends in a selection cut to the frame budget.
// A plain value without locks: its owner calls it from one thread at a time.
#pragma once

#include "converter_engine/frame_export/frame_analysis_settings.h"
#include "converter_engine/frame_export/frame_extraction_options.h"
#include "converter_engine/frame_export/frame_grid.h"
#include "converter_engine/frame_export/frame_manifest.h"
#include "converter_engine/frame_export/frame_selection_result.h"
#include "converter_engine/frame_export/showinfo_parser.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace kestrova::engine {

class FrameSelector {
public:
    using Frame = ShowinfoParser::Frame;

    // Never renumber; compared by case alone and carrying no text.
    enum class Failure { gridMismatch, resourceLimit };

    struct Candidate {
        Frame frame;
        FrameManifest::Reason reason = FrameManifest::Reason::first;
        std::optional<std::int64_t> changedCells;
        FrameGrid thumbnail;
        std::optional<double> returnTime; // when a change ended or was cut off
        bool operator==(const Candidate&) const = default;

        // Largest for first and last, else changedCells (0 when absent).
        std::int64_t strength() const;
    };

    // The pruning tier of a reason: a higher tier loses a merge and is pruned first.
    static std::int64_t tier(FrameManifest::Reason reason);

    // Interval mode needs a positive finite `intervalWindowLength` and maxFrames ≥ 1.
    FrameSelector(const FrameAnalysisSettings& settings, FrameSelectionMode mode, std::int64_t maxFrames,
                  std::int64_t memoryLimitBytes, std::optional<double> intervalWindowLength = std::nullopt);

    // One decoded frame and its grid, in decoding order.
    [[nodiscard]] std::expected<void, Failure> add(const FrameGrid& grid, const Frame& frame);

    // Ends the selection: closing candidates, budget pruning and the result. Consumes the selector.
    // `expectedFrameCount`: the probe's frame count for an untrimmed window; `windowEnd`: its length.
    [[nodiscard]] std::expected<FrameSelectionResult, Failure> finish(std::optional<std::int64_t> expectedFrameCount, bool trimmed,
                                                        double windowEnd) &&;

    // Cells whose grey values differ by more than `threshold` (clamped to 0…255); equal lengths.
    static std::int64_t countChangedCells(const FrameGrid& a, const FrameGrid& b, std::int64_t threshold);
    // Box-average reduction to `longEdge`; a grid already that small is returned as it is.
    static FrameGrid makeThumbnail(const FrameGrid& grid, std::int64_t width, std::int64_t height,
                                   std::int64_t longEdge);
    // Adds `candidate` to `list` under the spacing merge.
    static void appendCandidate(Candidate candidate, std::vector<Candidate>& list, double spacingSeconds);

    const FrameAnalysisSettings& settings() const { return m_settings; }
    const std::vector<Candidate>& candidates() const { return m_candidates; }
    std::int64_t width() const { return m_width; }
    std::int64_t height() const { return m_height; }
    std::int64_t minCells() const { return m_minCells; }
    std::int64_t quietCells() const { return m_quietCells; }
    std::int64_t cutCells() const { return m_cutCells; }
    std::int64_t processedFrames() const { return m_processedFrames; }
    std::int64_t accountedPeakBytes() const { return m_accountedPeakBytes; }
    std::int64_t retainedThumbnailBytes() const { return m_retainedThumbnailBytes; }
    const std::vector<double>& intervalTargets() const { return m_intervalTargets; }
    const std::vector<Frame>& intervalFrames() const { return m_intervalFrames; }

private:
    struct Peak {
        Frame frame;
        std::int64_t cells = 0;
        FrameGrid grid;
    };
    struct Held {
        Frame frame;
        FrameGrid grid;
    };

    [[nodiscard]] std::expected<void, Failure> evaluate(const FrameGrid& grid, const Frame& frame);
    [[nodiscard]] std::expected<void, Failure> evaluateChange(const FrameGrid& grid, const Frame& frame);
    void evaluateInterval(const Frame& frame);
    [[nodiscard]] std::expected<void, Failure> commitSettled(const Frame& frame, const FrameGrid& grid);
    [[nodiscard]] std::expected<void, Failure> recordCandidate(const Frame& frame, const FrameGrid& grid,
                                                 FrameManifest::Reason reason, std::optional<std::int64_t> cells,
                                                 std::optional<double> returnTime = std::nullopt);
    std::int64_t cells(const FrameGrid& a, const FrameGrid& b) const;

    // Memory estimate (frame_selector_memory.cpp).
    std::int64_t memoryEstimate(std::int64_t additionalCandidates, std::int64_t extraGridBytes,
                                std::int64_t extraThumbnailBytes) const;
    [[nodiscard]] std::expected<void, Failure> checkResources(std::int64_t additionalCandidates, std::int64_t extraGridBytes,
                                                std::int64_t extraThumbnailBytes);

    // Ending (frame_selection_result.cpp).
    [[nodiscard]] std::expected<FrameSelectionResult, Failure> buildResult(std::optional<std::int64_t> expectedFrameCount,
                                                             bool trimmed, double windowEnd) const;
    [[nodiscard]] std::expected<std::vector<Candidate>, Failure> closingCandidates(double closingTime) const;
    FrameSelectionResult intervalResult(double decodedUntil, std::vector<FrameWarning> warnings) const;

    FrameAnalysisSettings m_settings;
    FrameSelectionMode m_mode;
    std::int64_t m_maxFrames;
    std::int64_t m_memoryLimitBytes;
    std::int64_t m_accountedPeakBytes = 0;
    std::int64_t m_retainedThumbnailBytes = 0;
    std::int64_t m_maximumGridCapacity = 0;
    bool m_finalizing = false;
    std::int64_t m_width = 0;
    std::int64_t m_height = 0;
    std::int64_t m_minCells = 0;
    std::int64_t m_quietCells = 0;
    std::int64_t m_cutCells = 0;
    std::optional<double> m_lastCut;
    std::vector<Candidate> m_candidates;
    std::optional<std::int64_t> m_lastCandidateFrameNumber;
    FrameGrid m_lastCandidateGrid;
    std::optional<double> m_intervalWindowLength;
    std::vector<double> m_intervalTargets;
    std::int64_t m_intervalNextTarget = 0;
    std::vector<Frame> m_intervalFrames;
    std::optional<std::int64_t> m_intervalLastPickedIndex;
    FrameGrid m_previous;
    FrameGrid m_reference;
    bool m_pending = false;
    double m_pendingStart = 0;
    std::optional<Peak> m_peak;
    std::optional<Held> m_quiet;
    double m_lastEmit = 0;
    std::optional<Frame> m_lastFrame;
    std::int64_t m_processedFrames = 0;
    std::optional<Held> m_preStart;
};

} // namespace kestrova::engine
