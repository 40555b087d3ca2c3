/*
 * Checks fixedPointLog2 against floating point, and pruneToBudget, which chooses the candidate
 * stills to drop to meet a budget. PruningInput keeps candidates with their tiers and times in
 * parallel vectors, each candidate built from a 16 × 9 thumbnail of one flat value or of seeded
 * noise. The cases fix the order pruning follows: first and last stay, higher tiers go before
 * lower ones, and within a tier the cheapest goes, the later one on equal cost. A removal that
 * would open a gap beyond the factor's limit is skipped.
 */
#include "converter_engine/frame_export/selection_pruning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace kestrova::engine {
namespace {

using Reason = FrameManifest::Reason;
using Candidate = FrameSelector::Candidate;

// fixedPointLog2(x) is floor(256 · log2(x + 1)), and 0 for negatives. E.g. x = 3 gives log2 4 = 2,
// so 512, and the largest int64 gives 2^63, so 63 · 256.
TEST(FixedPointLog2, Table)
{
    const std::pair<std::int64_t, std::int64_t> table[] = {
        {0, 0}, {1, 256}, {2, 405}, {3, 512}, {100, 1704}, {255, 2048}, {1000, 2551}, {-7, 0},
        {std::numeric_limits<std::int64_t>::max(), 63 * 256}, // log2 of 2^63
    };
    for (const auto& [x, expected] : table) {
        SCOPED_TRACE(x);
        EXPECT_EQ(fixedPointLog2(x), expected);
    }
    // An exhaustive check against long double for every value up to 200 000.
    for (std::int64_t x = 0; x <= 200'000; ++x) {
        const auto exact = static_cast<std::int64_t>(std::floor(256.0L * std::log2(static_cast<long double>(x + 1))));
        ASSERT_EQ(fixedPointLog2(x), exact) << x;
    }
}

// A 16 × 9 thumbnail filled with one value.
FrameGrid flat(std::uint8_t value)
{
    return FrameGrid(std::vector<std::uint8_t>(144, value));
}

// Seeded, so every run builds the same thumbnails; each cell keeps the low byte of a draw.
FrameGrid noise(std::mt19937& random)
{
    std::vector<std::uint8_t> cells(144);
    for (auto& cell : cells)
        cell = static_cast<std::uint8_t>(random());
    return FrameGrid(std::move(cells));
}

// Parallel vectors: index i of candidates, tiers and times describes the same still.
struct PruningInput {
    std::vector<Candidate> candidates;
    std::vector<std::int64_t> tiers;
    std::vector<double> times;

    // Each candidate's index serves as its frame identifiers, with a 16 × 9 frame and the tier of
    // its reason.
    void add(Reason reason, double time, FrameGrid thumbnail)
    {
        const auto n = std::int64_t(candidates.size());
        candidates.push_back({ShowinfoParser::Frame{n, n, time, 0, 16, 9}, reason, 10, std::move(thumbnail), {}});
        tiers.push_back(FrameSelector::tier(reason));
        times.push_back(time);
    }

    // The gap limit is the time span over budget − 1 intervals, times gapFactor; 1e9 turns the gap
    // rule off.
    std::vector<bool> prune(std::int64_t budget, double gapFactor = 2.0) const
    {
        return pruneToBudget(tiers, times, budget, candidates, 12, gapFactor);
    }
};

// The indices of dropped candidates, ascending.
std::vector<std::int64_t> removed(const std::vector<bool>& keep)
{
    std::vector<std::int64_t> list;
    for (std::size_t i = 0; i < keep.size(); ++i) {
        if (!keep[i])
            list.push_back(std::int64_t(i));
    }
    return list;
}

TEST(SelectionPruning, NothingToDoWithinTheBudget)
{
    PruningInput input;
    std::mt19937 random(1);
    for (int i = 0; i < 5; ++i)
        input.add(i == 0 ? Reason::first : Reason::activity, i, noise(random));
    EXPECT_EQ(removed(input.prune(5)), std::vector<std::int64_t>{});
    // Budget 2 keeps only the first and last, 0 and 4.
    EXPECT_EQ(removed(input.prune(2)), (std::vector<std::int64_t>{1, 2, 3}));
    PruningInput two;
    two.add(Reason::first, 0, flat(0));
    two.add(Reason::last, 1, flat(9));
    // First and last stay even when the budget is 1.
    EXPECT_EQ(removed(two.prune(1)), std::vector<std::int64_t>{});
}

TEST(SelectionPruning, TiersArePrunedActivityFirstThenChangesThenTransients)
{
    std::mt19937 random(7);
    const Reason interior[] = {Reason::activity, Reason::change,    Reason::transient, Reason::unsettled,
                               Reason::activity, Reason::transient, Reason::change,    Reason::activity,
                               Reason::change,   Reason::activity,  Reason::transient, Reason::unsettled};
    PruningInput input;
    input.add(Reason::first, 0, noise(random));
    for (std::size_t i = 0; i < std::size(interior); ++i)
        input.add(interior[i], double(i + 1) * 0.7, noise(random));
    input.add(Reason::last, 10, noise(random));
    const auto n = std::int64_t(input.candidates.size());

    for (std::int64_t budget = n - 1; budget >= 1; --budget) {
        SCOPED_TRACE(budget);
        // A huge gap factor: no removal opens a gap, so only the tiers and costs decide.
        const std::vector<bool> keep = input.prune(budget, 1e9);
        EXPECT_TRUE(keep.front());
        EXPECT_TRUE(keep.back());
        // First and last always stay, so a budget of 1 still keeps 2.
        EXPECT_EQ(std::count(keep.begin(), keep.end(), true), std::max<std::int64_t>(budget, 2));
        std::int64_t keptByTier[4] = {};
        std::int64_t removedByTier[4] = {};
        for (std::int64_t i = 1; i + 1 < n; ++i)
            (keep[i] ? keptByTier : removedByTier)[input.tiers[i]] += 1;
        // Higher tier numbers go first. Once tier 2 loses a candidate, no tier 3 remains, and once
        // tier 1 does, neither 2 nor 3 remains.
        if (removedByTier[2] > 0) {
            EXPECT_EQ(keptByTier[3], 0);
        }
        if (removedByTier[1] > 0) {
            EXPECT_EQ(keptByTier[2] + keptByTier[3], 0);
        }
    }
}

TEST(SelectionPruning, WithinATierCostThenPositionThenGaps)
{
    // Equal to its predecessor: nothing is lost by leaving it out.
    PruningInput repeated;
    for (std::uint8_t value : {0, 100, 100, 200, 50})
        repeated.add(Reason::change, repeated.times.size(), flat(value));
    // Index 2 repeats the value of index 1, so dropping it loses nothing, and it is the one
    // dropped.
    EXPECT_EQ(removed(repeated.prune(4)), std::vector<std::int64_t>{2});

    // Equal costs: the later candidate goes first.
    PruningInput equal;
    for (std::uint8_t value : {0, 100, 200, 50, 150})
        equal.add(Reason::change, equal.times.size(), flat(value));
    EXPECT_EQ(removed(equal.prune(4)), std::vector<std::int64_t>{3});
    // Leaving out 3 makes 2 hold twice as long, so 1 is now cheaper.
    EXPECT_EQ(removed(equal.prune(3)), (std::vector<std::int64_t>{1, 3}));

    // Times 0, 1, 2, 10, 11 with budget 4: the gap limit is 11 / 3 × 2 ≈ 7.3 s. Leaving out 2
    // or 3 would open a 9 s gap, so the costly candidate 1 goes although 2 costs nothing.
    PruningInput gaps;
    const std::pair<double, std::uint8_t> stills[] = {{0, 0}, {1, 200}, {2, 200}, {10, 50}, {11, 150}};
    for (const auto& [time, value] : stills)
        gaps.add(Reason::change, time, flat(value));
    EXPECT_EQ(removed(gaps.prune(4)), std::vector<std::int64_t>{1});
    // With the gap rule off, the free candidate 2 goes instead of 1.
    EXPECT_EQ(removed(gaps.prune(4, 1e9)), std::vector<std::int64_t>{2});
}

TEST(SelectionPruning, TenThousandCandidatesMeetTheBudget)
{
    std::mt19937 random(3);
    const Reason reasons[] = {Reason::change, Reason::activity, Reason::transient, Reason::unsettled};
    PruningInput input;
    input.add(Reason::first, 0, noise(random));
    // Times run from 0.1 to 999.8 s before the last at 1000 s: 10 000 candidates against a budget
    // of 1000.
    for (int i = 1; i < 9'999; ++i)
        input.add(reasons[random() % 4], i * 0.1, noise(random));
    input.add(Reason::last, 1000, noise(random));
    const std::vector<bool> keep = input.prune(1000);
    // The budget is met exactly, with both ends kept.
    EXPECT_EQ(std::count(keep.begin(), keep.end(), true), 1000);
    EXPECT_TRUE(keep.front() && keep.back());
}

} // namespace
} // namespace kestrova::engine
