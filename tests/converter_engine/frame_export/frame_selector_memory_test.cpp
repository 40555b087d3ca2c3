#include "converter_engine/frame_export/frame_selector.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrova::engine {
namespace {

using Failure = FrameSelector::Failure;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

ShowinfoParser::Frame frame320x180(std::int64_t n)
{
    return {n, n, double(n) * 0.04, 0.04, 320, 180};
}

// The first add of a 320 × 180 grid whose buffer holds exactly 57,600 bytes, maxFrames 24:
// the check before evaluating estimates 4096 + 173,952 + 0 + 288,640 + 21,120 + 2,888 + 2,496 =
// 493,192 bytes. After the first candidate is recorded the three grid fields share the buffer,
// the candidate holds a 160 × 90 thumbnail (14,400 + 128 bytes) and the check after evaluating
// comes to 4096 + 289,152 + 14,528 + 173,184 + 20,544 + 2,454 + 1,968 = 505,926 bytes.
TEST(FrameSelectorMemory, FirstFrameAtItsLimits)
{
    struct Case {
        std::int64_t limit;
        bool passes;
        std::int64_t processed; // whether the first check let the frame through
    };
    const Case cases[] = {
        {493'191, false, 0},
        {493'192, false, 1},
        {505'925, false, 1},
        {505'926, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        FrameSelector selector(FrameAnalysisSettings::defaults(), FrameSelectionMode::changes, 24, c.limit);
        const FrameGrid grid(std::vector<std::uint8_t>(57'600, 9));
        ASSERT_EQ(grid.capacity(), 57'600);
        const auto added = selector.add(grid, frame320x180(0));
        EXPECT_EQ(added.has_value(), c.passes);
        if (!added) {
            EXPECT_EQ(added.error(), Failure::resourceLimit);
        }
        EXPECT_EQ(selector.processedFrames(), c.processed);
        EXPECT_EQ(selector.candidates().size(), std::size_t(c.processed));
        if (c.processed) {
            EXPECT_GE(selector.accountedPeakBytes(), 493'192);
        }
        if (c.passes) {
            EXPECT_EQ(selector.accountedPeakBytes(), 505'926);
            EXPECT_EQ(selector.retainedThumbnailBytes(), 14'528);
        }
    }
}

TEST(FrameSelectorMemory, OverflowingThumbnailBoundSaturates)
{
    FrameAnalysisSettings settings = FrameAnalysisSettings::defaults();
    settings.pruneLongEdge = std::int64_t(1) << 32; // its square overflows
    for (std::int64_t limit : {kMax - 1, kMax}) {
        FrameSelector selector(settings, FrameSelectionMode::changes, 24, limit);
        const auto added = selector.add(FrameGrid(std::vector<std::uint8_t>(57'600)), frame320x180(0));
        EXPECT_EQ(added.has_value(), limit == kMax);
        if (added) {
            EXPECT_EQ(selector.accountedPeakBytes(), kMax);
        }
    }
}

TEST(FrameSelectorMemory, IntervalModeNeverChecks)
{
    FrameSelector selector(FrameAnalysisSettings::defaults(), FrameSelectionMode::interval, 1000, 0, 100.0);
    const FrameGrid grid(std::vector<std::uint8_t>(57'600));
    for (std::int64_t n = 0; n < 3000; ++n)
        ASSERT_TRUE(selector.add(grid, frame320x180(n)));
    auto result = std::move(selector).finish(std::nullopt, true, 100.0);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->frames.size(), 1000u);
}

TEST(FrameSelectorMemory, BusyVideoStopsAtItsBudget)
{
    // Every frame a new picture that settles: candidates pile up until the estimate passes 2 MB.
    FrameSelector selector(FrameAnalysisSettings::defaults(), FrameSelectionMode::changes, 24, 2'000'000);
    std::expected<void, Failure> added;
    std::int64_t n = 0;
    for (; n < 10'000 && added; ++n)
        added = selector.add(FrameGrid(std::vector<std::uint8_t>(57'600, std::uint8_t((n / 10) * 37))),
                             {n, n, double(n) * 0.1, 0.1, 320, 180});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), Failure::resourceLimit);
    EXPECT_LE(selector.accountedPeakBytes(), 2'000'000);
    EXPECT_GT(selector.candidates().size(), 10u);
}

} // namespace
} // namespace kestrova::engine
