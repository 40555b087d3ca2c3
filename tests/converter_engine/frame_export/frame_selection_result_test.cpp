/*
 * Checks what FrameSelector::finish returns as a FrameSelectionResult after frames have been fed
 * in. The cases cover an empty result when nothing was analysed, how the candidate still open at
 * the window's end is closed, when the decoded end counts as short of the window, and how a frame
 * budget prunes candidates and sets warnings and hold times. Helpers build 320 × 180 grids, make a
 * changes-mode selector with an adjustable budget and settle time, feed grids as consecutive
 * frames kStep apart, and flatten a result into (reason, frame number) pairs for comparison.
 */
#include "converter_engine/frame_export/frame_selection_result.h"

#include "converter_engine/frame_export/frame_selector.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrova::engine {
namespace {

using Reason = FrameManifest::Reason;

// Matches the 320 × 180 size that feed gives every frame, so each grid agrees with its frame's
// width and height.
constexpr std::int64_t kCells = 320 * 180;
// Exact in binary, so times such as 8 × 0.125 = 1.0 and the window ends compare exactly with
// EXPECT_EQ.
constexpr double kStep = 0.125;

FrameGrid picture(std::int64_t from = 0, std::int64_t count = 0)
{
    std::vector<std::uint8_t> cells(kCells, 0);
    // Indices wrap modulo kCells: picture(55000, 20000) lights cells 55,000 to 57,599 and then 0
    // to 17,399.
    for (std::int64_t i = from; i < from + count; ++i)
        cells[static_cast<std::size_t>(i % kCells)] = 255;
    return FrameGrid(std::move(cells));
}

FrameSelector makeSelector(std::int64_t maxFrames = 24, double settleSeconds = 0.3)
{
    FrameAnalysisSettings settings = FrameAnalysisSettings::defaults();
    settings.settleSeconds = settleSeconds;
    // The largest possible memory limit keeps the memory estimate from ending a run in these
    // tests.
    return FrameSelector(settings, FrameSelectionMode::changes, maxFrames, std::numeric_limits<std::int64_t>::max());
}

// Adds `grids` as frames 0, 1, 2 … kStep apart.
void feed(FrameSelector& selector, const std::vector<FrameGrid>& grids)
{
    for (std::size_t i = 0; i < grids.size(); ++i) {
        const auto n = std::int64_t(i);
        // Frame n starts at n × kStep and lasts kStep; an ASSERT here returns only from feed, so
        // the streamed index names the frame that was refused.
        ASSERT_TRUE(selector.add(grids[i], {n, n, double(n) * kStep, kStep, 320, 180})) << n;
    }
}

std::vector<std::pair<Reason, std::int64_t>> reasonsOf(const FrameSelectionResult& result)
{
    std::vector<std::pair<Reason, std::int64_t>> list;
    for (const auto& selected : result.frames)
        list.emplace_back(selected.reason, selected.frame.n);
    return list;
}

using Reasons = std::vector<std::pair<Reason, std::int64_t>>;

TEST(FrameSelectionResult, NothingAnalysed)
{
    // With no frame added, both modes finish with a value equal to an empty result rather than an
    // error; the interval selector takes the 10 s window as its last argument.
    EXPECT_EQ(makeSelector().finish(100, false, 10.0), FrameSelectionResult{});
    FrameSelector interval(FrameAnalysisSettings::defaults(), FrameSelectionMode::interval, 5, 0, 10.0);
    EXPECT_EQ(std::move(interval).finish(100, false, 10.0), FrameSelectionResult{});
}

TEST(FrameSelectionResult, ClosingCandidates)
{
    struct Case {
        const char* label;
        std::vector<FrameGrid> grids;
        double windowEnd;
        Reasons reasons;
    };
    // Frames 8 and 9 sit at t 1.0 and 1.125. At a closing time of 1.24 the change at frame 8 is
    // 0.24 s old, short of the 0.25 s settle, so the cases expect an unsettled candidate when its
    // peak reaches 36 cells (2 × minCells). With a smaller peak they expect the last frame, if it
    // differs from base by at least minCells = 18 cells, and nothing beyond the first frame at 17.
    const FrameGrid base = picture();
    // With a settle time of 0.25 s, frame 8 (t 1.0) is settled at a closing time of 1.25.
    const Case cases[] = {
        {"quiet exactly settled", {base, base, base, base, base, base, base, base, picture(0, 40), picture(0, 40)},
         1.25, {{Reason::first, 0}, {Reason::change, 8}}},
        {"peak of 2 × minCells is unsettled", {base, base, base, base, base, base, base, base, picture(0, 36),
                                               picture(0, 36)},
         1.24, {{Reason::first, 0}, {Reason::unsettled, 8}}},
        {"smaller peak: the last frame instead", {base, base, base, base, base, base, base, base, picture(0, 35),
                                                  picture(0, 35)},
         1.24, {{Reason::first, 0}, {Reason::last, 9}}},
        {"last frame minCells away", {base, base, base, base, base, base, base, base, base, picture(0, 18)}, 1.24,
         {{Reason::first, 0}, {Reason::last, 9}}},
        {"last frame minCells - 1 away", {base, base, base, base, base, base, base, base, base, picture(0, 17)},
         1.24, {{Reason::first, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FrameSelector selector = makeSelector(24, 0.25);
        feed(selector, c.grids);
        // The arguments are the expected frame count (none here), whether the input was trimmed,
        // and the window end; DecodedShort shows how the first two matter.
        auto result = std::move(selector).finish(std::nullopt, true, c.windowEnd);
        ASSERT_TRUE(result);
        EXPECT_EQ(reasonsOf(*result), c.reasons);
        EXPECT_EQ(result->candidates, std::int64_t(c.reasons.size()));
        // The last kept frame holds until the closing time, whatever its reason.
        EXPECT_EQ(result->frames.back().holdsUntil, c.windowEnd);
    }
}

TEST(FrameSelectionResult, DecodedShort)
{
    // f decoded frames end at (f − 1) × kStep + kStep, so 64 frames reach 8.0 and 63 reach 7.875,
    // more than the 2 s tolerance short of 10. The cases expect a short decode only when the end
    // misses the tolerance, more than two expected frames are missing, the input was not trimmed
    // and an expected count is known.
    struct Case {
        const char* label;
        int frames; // decoded frames, kStep apart, each kStep long
        std::optional<std::int64_t> expected;
        bool trimmed;
        bool shortened;
    };
    // Window of 10 s; the tolerance is 2 s.
    const Case cases[] = {
        {"decoded end 8.0 is within the tolerance", 64, 80, false, false},
        {"decoded end 7.875", 63, 80, false, true},
        {"only two frames missing", 63, 65, false, false},
        {"three frames missing", 63, 66, false, true},
        {"trimmed", 63, 80, true, false},
        {"no frame count", 63, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FrameSelector selector = makeSelector(2);
        std::vector<FrameGrid> grids;
        for (int i = 0; i < c.frames; ++i)
            grids.push_back(picture(i * 1000, i % 8 == 7 ? 20'000 : 0)); // a few cuts to still pictures
        feed(selector, grids);
        auto result = std::move(selector).finish(c.expected, c.trimmed, 10.0);
        ASSERT_TRUE(result);
        const double lastTime = double(c.frames - 1) * kStep;
        // A short decode moves decodedUntil to the last frame's end, 62 × 0.125 + 0.125 = 7.875;
        // otherwise it stays at the 10 s window end.
        EXPECT_EQ(result->decodedUntil, c.shortened ? lastTime + kStep : 10.0);
        std::vector<FrameWarning> warnings;
        if (c.shortened)
            warnings.push_back(FrameWarning::decodedShort);
        // decodedShort comes before budgetPruned, because the whole vector is compared in order.
        if (result->prunedByBudget > 0)
            warnings.push_back(FrameWarning::budgetPruned);
        EXPECT_EQ(result->warnings, warnings);
        // The last frame holds until decodedUntil, so it never holds past the decoded end.
        EXPECT_EQ(result->frames.back().holdsUntil, result->decodedUntil);
    }
}

TEST(FrameSelectionResult, BudgetOfTwoKeepsFirstAndLast)
{
    FrameSelector selector = makeSelector(2);
    std::vector<FrameGrid> grids{picture()};
    for (int i = 1; i < 100; ++i)
        grids.push_back(picture(i * 200, 200)); // continuous motion: activity samples
    feed(selector, grids);
    // 100 frames × 0.125 s fill the 12.5 s window; with a budget of two only the first and one
    // later frame survive.
    auto result = std::move(selector).finish(100, false, 12.5);
    ASSERT_TRUE(result);
    ASSERT_GE(result->candidates, 5);
    ASSERT_EQ(result->frames.size(), 2u);
    EXPECT_EQ(result->prunedByBudget, result->candidates - 2);
    EXPECT_EQ(result->warnings, std::vector<FrameWarning>{FrameWarning::budgetPruned});
    EXPECT_EQ(result->frames[0].reason, Reason::first);
    // The first frame marks that candidates between it and the next kept frame were pruned, and
    // its hold stretches to that frame's time.
    EXPECT_TRUE(result->frames[0].followingSpanPruned);
    EXPECT_EQ(result->frames[0].holdsUntil, result->frames[1].frame.time);
    EXPECT_FALSE(result->frames[1].followingSpanPruned);
    EXPECT_EQ(result->frames[1].holdsUntil, 12.5);
}

TEST(FrameSelectionResult, WithinTheBudgetNothingIsPruned)
{
    FrameSelector selector = makeSelector(24);
    std::vector<FrameGrid> grids{picture()};
    for (int i = 1; i < 100; ++i)
        grids.push_back(picture(i * 200, 200));
    feed(selector, grids);
    auto result = std::move(selector).finish(100, false, 12.5);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->prunedByBudget, 0);
    EXPECT_EQ(std::int64_t(result->frames.size()), result->candidates);
    EXPECT_EQ(result->warnings, std::vector<FrameWarning>{});
    for (std::size_t i = 0; i < result->frames.size(); ++i) {
        EXPECT_FALSE(result->frames[i].followingSpanPruned);
        if (i + 1 < result->frames.size()) {
            // A hold may end before the next frame starts but never runs past it.
            EXPECT_LE(result->frames[i].holdsUntil, result->frames[i + 1].frame.time);
        }
    }
}

} // namespace
} // namespace kestrova::engine
