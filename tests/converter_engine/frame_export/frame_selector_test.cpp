/*
 * Exercises FrameSelector on its own. In changes mode it turns a stream of grids into tagged
 * candidates timed by the default settle and hold times. In interval mode it picks the frames
 * nearest evenly spaced targets. Its static helpers merge close candidates, shrink grids to
 * thumbnails and count changed cells. Feed wraps a selector, numbering frames from 0 and timing
 * them kSelectorStep apart unless a time is given, and reports candidates as (reason, frame
 * number) pairs while the run is still open. Tests read candidates() mid-stream and move the
 * selector into finish for the final result.
 */
#include "converter_engine/frame_export/frame_selector.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace kestrova::engine {
namespace {

using Reason = FrameManifest::Reason;
using Candidate = FrameSelector::Candidate;
using Failure = FrameSelector::Failure;

constexpr std::int64_t kSelectorWidth = 320;
constexpr std::int64_t kSelectorHeight = 180;
constexpr std::int64_t kSelectorCells = kSelectorWidth * kSelectorHeight;
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();
constexpr double kSelectorStep = 0.125; // frame spacing: exact in binary, so time differences are exact

// A uniform grey picture with `count` cells from `from` on set to `value`.
FrameGrid selectorPicture(std::uint8_t base, std::int64_t from = 0, std::int64_t count = 0, std::uint8_t value = 255)
{
    // Indices wrap modulo kSelectorCells, so a run near the end continues at cell 0.
    std::vector<std::uint8_t> cells(kSelectorCells, base);
    for (std::int64_t i = from; i < from + count; ++i)
        cells[static_cast<std::size_t>(i % kSelectorCells)] = value;
    return FrameGrid(std::move(cells));
}

// Feeds frames numbered from 0, kSelectorStep apart unless a time is given.
struct Feed {
    // The memory limit defaults to the largest value and the window to none; the interval tests
    // pass a window length, from which the targets follow.
    explicit Feed(FrameSelectionMode mode = FrameSelectionMode::changes, std::int64_t maxFrames = 24,
                  std::int64_t limit = kNoLimit, std::optional<double> window = std::nullopt)
        : selector(FrameAnalysisSettings::defaults(), mode, maxFrames, limit, window)
    {
    }

    void add(const FrameGrid& grid, std::optional<double> time = std::nullopt)
    {
        // A given time replaces only the start time; n still counts up, so frame number and time
        // can disagree, as in the negative-time cases.
        const ShowinfoParser::Frame frame{n, n, time.value_or(double(n) * kSelectorStep), kSelectorStep, kSelectorWidth, kSelectorHeight};
        ++n;
        // The ASSERT returns only from add, so a refused frame fails the test while later adds
        // still run.
        ASSERT_TRUE(selector.add(grid, frame)) << "frame " << frame.n;
    }

    void repeat(const FrameGrid& grid, int count)
    {
        for (int i = 0; i < count; ++i)
            add(grid);
    }

    std::vector<std::pair<Reason, std::int64_t>> reasons() const
    {
        std::vector<std::pair<Reason, std::int64_t>> list;
        for (const Candidate& c : selector.candidates())
            list.emplace_back(c.reason, c.frame.n);
        return list;
    }

    // Public so a test can move it into finish once feeding ends.
    FrameSelector selector;
    std::int64_t n = 0;
};

using Reasons = std::vector<std::pair<Reason, std::int64_t>>;

// A patch of moving cells: every frame differs from the one before in 400 cells.
FrameGrid moving(std::int64_t frame, std::uint8_t base = 0)
{
    // Frame k lights cells [200k, 200k + 200) and frame k + 1 the next 200, so each pair differs
    // in the 400 cells of both patches.
    return selectorPicture(base, frame * 200, 200);
}

TEST(FrameSelector, StaticVideoGivesOneCandidate)
{
    // 40 identical frames span 5.0 s, the window passed to finish, so the single first candidate
    // holds to the end.
    Feed feed;
    feed.repeat(selectorPicture(80), 40);
    EXPECT_EQ(feed.reasons(), (Reasons{{Reason::first, 0}}));
    auto result = std::move(feed.selector).finish(40, false, 5.0);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->frames.size(), 1u);
    EXPECT_EQ(result->frames[0].holdsUntil, 5.0);
    EXPECT_EQ(result->candidates, 1);
    EXPECT_EQ(result->warnings, std::vector<FrameWarning>{});
}

TEST(FrameSelector, CleanChangeSettlesOnItsFirstFrame)
{
    Feed feed;
    feed.repeat(selectorPicture(0), 10);
    feed.repeat(selectorPicture(0, 0, 1000, 100), 3); // frames 10-12: t 1.25 to 1.5, not yet 0.3 s
    EXPECT_EQ(feed.reasons(), (Reasons{{Reason::first, 0}}));
    feed.add(selectorPicture(0, 0, 1000, 100)); // t 1.625: commits the frame at 1.25
    EXPECT_EQ(feed.reasons(), (Reasons{{Reason::first, 0}, {Reason::change, 10}}));
    // The change is recorded on the frame where it began, with the 1000 cells that differ from the
    // black picture.
    EXPECT_EQ(feed.selector.candidates()[1].changedCells, 1000);
    // The picture never goes back, so no return time is set.
    EXPECT_EQ(feed.selector.candidates()[1].returnTime, std::nullopt);
}

TEST(FrameSelector, FlashGivesTransientOnlyWhenItsPeakIsLargeEnough)
{
    struct Case {
        std::int64_t peakCells;
        bool transient;
    };
    // minCells 18 at 320 × 180: a transient needs 36 cells.
    const Case cases[] = {{35, false}, {36, true}, {500, true}};
    // Frame 10 changes 20 cells, above minCells, and frame 11 is the peak. The return at frame 12
    // comes 0.25 s after the change began, before the 0.3 s settle. The test therefore expects a
    // transient on the peak frame only when that peak reaches 2 × minCells, and no candidate
    // otherwise.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peakCells);
        Feed feed;
        feed.repeat(selectorPicture(0), 10);
        feed.add(selectorPicture(0, 0, 20));          // frame 10: a change begins
        feed.add(selectorPicture(0, 0, c.peakCells)); // frame 11: its peak
        feed.repeat(selectorPicture(0), 10);          // back at t 1.5
        Reasons expected{{Reason::first, 0}};
        if (c.transient)
            expected.emplace_back(Reason::transient, 11);
        EXPECT_EQ(feed.reasons(), expected);
        if (!c.transient)
            continue;
        EXPECT_EQ(feed.selector.candidates()[1].changedCells, c.peakCells);
        // The return time is the first frame back at the old picture, 12 × 0.125 = 1.5.
        EXPECT_EQ(feed.selector.candidates()[1].returnTime, 1.5);
        auto result = std::move(feed.selector).finish(std::nullopt, false, 3.0);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->frames[1].holdsUntil, 1.5); // returns before the end
    }
}

TEST(FrameSelector, TinyGridNeverReturns)
{
    // 2 × 1 cells: minCells 1 and half 0, so no change can count as having come back.
    FrameSelector selector(FrameAnalysisSettings::defaults(), FrameSelectionMode::changes, 24, kNoLimit);
    const auto frame = [](std::int64_t n) { return ShowinfoParser::Frame{n, n, double(n) * kSelectorStep, kSelectorStep, 2, 1}; };
    ASSERT_TRUE(selector.add(FrameGrid({0, 0}), frame(0)));
    // Frame 1 changes one of the two cells and frames 2 and 3 restore it; the reason check below
    // holds for whatever candidates that yields.
    ASSERT_TRUE(selector.add(FrameGrid({0, 200}), frame(1)));
    ASSERT_TRUE(selector.add(FrameGrid({0, 0}), frame(2)));
    ASSERT_TRUE(selector.add(FrameGrid({0, 0}), frame(3)));
    // These are the thresholds the selector derived from the 2 × 1 grid.
    EXPECT_EQ(selector.minCells(), 1);
    EXPECT_EQ(selector.quietCells(), 0);
    EXPECT_EQ(selector.cutCells(), 1);
    for (const auto& candidate : selector.candidates())
        EXPECT_NE(candidate.reason, Reason::transient);
}

TEST(FrameSelector, CutRecordsThePictureBeforeItOnlyAfterSettleAndHold)
{
    struct Case {
        std::int64_t secondCut; // frame number; the first cut is at frame 8 (t 1.0)
        bool recordsBefore;
    };
    // At frame 10 the change is 0.25 s old (< settle 0.3); at 11 the previous cut is 0.375 s
    // back (< hold 0.5); at 12 both are met.
    const Case cases[] = {{10, false}, {11, false}, {12, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondCut);
        Feed feed;
        feed.repeat(selectorPicture(0), 8);
        // Frames 8 up to secondCut − 1 show a patch moving over a bright base: a cut from black to
        // a picture that keeps moving.
        while (feed.n < c.secondCut)
            feed.add(moving(feed.n, 200)); // cut to a bright moving picture at frame 8
        feed.repeat(selectorPicture(50), 8);        // cut to a still grey picture
        const Reasons reasons = feed.reasons();
        bool recorded = false;
        for (const Candidate& candidate : feed.selector.candidates()) {
            // A recorded picture before the cut is the moving frame just before it, tagged change,
            // with returnTime at the second cut; for example, frame 11 with 1.5 when secondCut is
            // 12.
            if (candidate.returnTime && *candidate.returnTime == double(c.secondCut) * kSelectorStep) {
                recorded = true;
                EXPECT_EQ(candidate.reason, Reason::change);
                EXPECT_EQ(candidate.frame.n, c.secondCut - 1);
            }
        }
        EXPECT_EQ(recorded, c.recordsBefore);
        // Whatever happened before, the still picture after the cut settles.
        EXPECT_EQ(reasons.back(), std::make_pair(Reason::change, c.secondCut));
    }
}

TEST(FrameSelector, ContinuousMotionGivesActivityEveryTwoSeconds)
{
    Feed feed;
    feed.add(selectorPicture(0));
    // Frame 0 is black and frames 1 to 79 move, reaching t 9.875, so samples fall at 2.125, 4.125,
    // 6.125 and 8.125, and a fifth would need 10.125.
    while (feed.n < 80)
        feed.add(moving(feed.n));
    std::vector<double> times;
    for (const Candidate& c : feed.selector.candidates()) {
        if (c.reason == Reason::activity)
            times.push_back(c.frame.time);
    }
    // The change begins at 0.125; each sample restarts the clock.
    EXPECT_EQ(times, (std::vector<double>{2.125, 4.125, 6.125, 8.125}));
}

TEST(FrameSelector, FramesBeforeTheWindowWaitForTimeZero)
{
    struct Case {
        double third;
        std::int64_t firstN;
        std::int64_t processed;
    };
    // A third frame after 0 lets the held frame n 1 be evaluated at time 0 first, so two frames
    // are processed; a third frame exactly at 0 takes its place, so n 2 is the first and only one
    // processed.
    const Case cases[] = {{0.125, 1, 2}, {0.0, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.third);
        Feed feed;
        feed.add(selectorPicture(10), -0.25);
        feed.add(selectorPicture(20), -0.125);
        EXPECT_EQ(feed.selector.processedFrames(), 0);
        feed.add(selectorPicture(30), c.third);
        EXPECT_EQ(feed.selector.processedFrames(), c.processed);
        ASSERT_FALSE(feed.selector.candidates().empty());
        const Candidate& first = feed.selector.candidates()[0];
        EXPECT_EQ(first.frame.n, c.firstN);
        // In both cases the first candidate's time reads 0, not its negative start.
        EXPECT_EQ(first.frame.time, 0.0);
    }
    // Only negative times: the held frame is evaluated at 0 when the selection ends.
    Feed feed;
    feed.add(selectorPicture(10), -0.25);
    auto result = std::move(feed.selector).finish(std::nullopt, true, 1.0);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->frames.size(), 1u);
    EXPECT_EQ(result->frames[0].frame.time, 0.0);
}

Candidate candidate(Reason reason, double time, std::optional<std::int64_t> cells = std::nullopt,
                    std::optional<double> returnTime = std::nullopt, std::int64_t n = 0)
{
    // Builds a 1 × 1 frame of zero duration with an empty thumbnail grid, numbered n.
    return Candidate{ShowinfoParser::Frame{n, n, time, 0, 1, 1}, reason, cells, FrameGrid(), returnTime};
}

TEST(FrameSelector, SpacingMerge)
{
    struct Case {
        const char* label;
        Candidate existing;
        Candidate incoming;
        std::vector<Reason> after;
    };
    // The spacing is 0.25 s and the close pairs here are 0.1 s apart. The cases expect a merge
    // only for a gap strictly below the spacing: at exactly 0.25 both stay, and a NaN time fails
    // every comparison and counts as far.
    const Case cases[] = {
        {"change replaces activity", candidate(Reason::activity, 1, 500), candidate(Reason::change, 1.1, 20),
         {Reason::change}},
        {"activity after change is dropped", candidate(Reason::change, 1, 20), candidate(Reason::activity, 1.1, 900),
         {Reason::change}},
        {"activity after a cut-off change is kept", candidate(Reason::change, 1, 20, 1.1),
         candidate(Reason::activity, 1.1, 900), {Reason::change, Reason::activity}},
        {"last after transient is kept", candidate(Reason::transient, 1, 40), candidate(Reason::last, 1.1, 20),
         {Reason::transient, Reason::last}},
        {"exactly the spacing apart", candidate(Reason::change, 1, 20), candidate(Reason::activity, 1.25, 900),
         {Reason::change, Reason::activity}},
        {"last replaces change", candidate(Reason::change, 1, 20), candidate(Reason::last, 1.1, 5), {Reason::last}},
        {"last after first is dropped", candidate(Reason::first, 1), candidate(Reason::last, 1.1, 5),
         {Reason::first}},
        {"not-a-number distance counts as far", candidate(Reason::change, std::nan(""), 20),
         candidate(Reason::activity, 1, 900), {Reason::change, Reason::activity}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Candidate> list{c.existing};
        FrameSelector::appendCandidate(c.incoming, list, 0.25);
        std::vector<Reason> reasons;
        for (const Candidate& kept : list)
            reasons.push_back(kept.reason);
        // Change outranks activity and yields to last, first outranks last, a transient and last
        // both stay, and a change with a return time lets activity after it stay.
        EXPECT_EQ(reasons, c.after);
    }

    struct Strength {
        std::int64_t earlier, later, kept;
    };
    // Two close changes: more changed cells wins, a tie keeps the earlier.
    const Strength strengths[] = {{20, 30, 30}, {30, 20, 30}, {25, 25, 25}};
    for (const Strength& s : strengths) {
        std::vector<Candidate> list{candidate(Reason::change, 1, s.earlier, std::nullopt, 1)};
        FrameSelector::appendCandidate(candidate(Reason::change, 1.1, s.later, std::nullopt, 2), list, 0.25);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].changedCells, s.kept);
        // On a tie the earlier frame, n 1, is kept; otherwise the frame with more changed cells is
        // kept.
        EXPECT_EQ(list[0].frame.n, s.earlier == s.later ? 1 : (s.kept == s.earlier ? 1 : 2));
    }
}

TEST(FrameSelector, IntervalPicksTheNearestFrame)
{
    // Five frames over a 4 s window give targets at 0, 1, 2, 3 and 4.
    Feed feed(FrameSelectionMode::interval, 5, 0, 4.0);
    EXPECT_EQ(feed.selector.intervalTargets(), (std::vector<double>{0, 1, 2, 3, 4}));
    for (double time : {0.0, 0.75, 1.25, 2.0, 2.5, 3.25, 4.0})
        feed.add(selectorPicture(0), time);
    std::vector<double> picked;
    for (const auto& frame : feed.selector.intervalFrames())
        picked.push_back(frame.time);
    // The nearest frame wins and a tie goes to the earlier. Target 1 is 0.25 from both 0.75 and
    // 1.25 and takes 0.75; target 3 takes 3.25 (0.25 away) over 2.5 (0.5 away).
    EXPECT_EQ(picked, (std::vector<double>{0, 0.75, 2.0, 3.25, 4.0}));
    auto result = std::move(feed.selector).finish(std::nullopt, true, 4.0);
    ASSERT_TRUE(result);
    std::vector<double> holds;
    for (const auto& selected : result->frames) {
        EXPECT_EQ(selected.reason, Reason::interval);
        holds.push_back(selected.holdsUntil);
    }
    // Each picked frame holds until the next one starts; the frame at 4.0 and the window end both
    // give 4.0 for the last two.
    EXPECT_EQ(holds, (std::vector<double>{0.75, 2.0, 3.25, 4.0, 4.0}));
    EXPECT_EQ(result->candidates, 5);

    Feed single(FrameSelectionMode::interval, 1, 0, 4.0);
    EXPECT_EQ(single.selector.intervalTargets(), std::vector<double>{0});
    // With a single target at 0, a frame at 0.5 is still picked as the nearest seen.
    single.add(selectorPicture(0), 0.5);
    EXPECT_EQ(single.selector.intervalFrames().size(), 1u);
}

TEST(FrameSelector, IntervalWithUnmetTargetsAddsTheLastFrameOnce)
{
    Feed feed(FrameSelectionMode::interval, 5, 0, 4.0);
    for (double time : {0.0, 0.5, 1.0, 1.5, 2.25, 2.75})
        feed.add(selectorPicture(0), time);
    auto result = std::move(feed.selector).finish(std::nullopt, true, 4.0);
    ASSERT_TRUE(result);
    std::vector<double> times;
    for (const auto& selected : result->frames)
        times.push_back(selected.frame.time);
    EXPECT_EQ(times, (std::vector<double>{0, 1.0, 2.25, 2.75}));
    EXPECT_EQ(result->frames.back().holdsUntil, 4.0);
}

TEST(FrameSelector, Thumbnails)
{
    std::vector<std::uint8_t> cells(kSelectorCells);
    for (std::int64_t i = 0; i < kSelectorCells; ++i)
        cells[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i % kSelectorWidth) + 3 * (i / kSelectorWidth));
    const FrameGrid grid(cells);
    // A long edge of 160 halves 320 × 180 to 160 × 90, each output cell the truncated integer mean
    // of a 2 × 2 block, as the loop recomputes.
    const FrameGrid thumbnail = FrameSelector::makeThumbnail(grid, kSelectorWidth, kSelectorHeight, 160);
    ASSERT_EQ(thumbnail.size(), 160 * 90);
    for (std::int64_t y = 0; y < 90; ++y) {
        for (std::int64_t x = 0; x < 160; ++x) {
            const auto at = [&](std::int64_t r, std::int64_t c) { return int(cells[std::size_t(r * kSelectorWidth + c)]); };
            const int mean = (at(2 * y, 2 * x) + at(2 * y, 2 * x + 1) + at(2 * y + 1, 2 * x) + at(2 * y + 1, 2 * x + 1)) / 4;
            ASSERT_EQ(thumbnail.bytes()[std::size_t(y * 160 + x)], mean) << x << "," << y;
        }
    }
    const FrameGrid small(std::vector<std::uint8_t>(100 * 50, 7));
    // A grid already within the long edge comes back sharing its buffer.
    EXPECT_TRUE(FrameSelector::makeThumbnail(small, 100, 50, 160).sharesBufferWith(small));
    // Uneven blocks: 3 × 1 to a long edge of 2 averages [0,1) and [1,3).
    const FrameGrid uneven = FrameSelector::makeThumbnail(FrameGrid({10, 20, 31}), 3, 1, 2);
    // (20 + 31) / 2 = 25.5 truncates to 25.
    EXPECT_EQ(std::vector<std::uint8_t>(uneven.bytes().begin(), uneven.bytes().end()),
              (std::vector<std::uint8_t>{10, 25}));
}

TEST(FrameSelector, ChangedCellsCountStrictlyAboveTheThreshold)
{
    std::vector<std::uint8_t> a(1000, 100);
    std::vector<std::uint8_t> b(1000, 100);
    b[0] = 112;   // 12: not above 12
    b[1] = 113;   // 13
    b[2] = 87;    // 13 the other way
    b[999] = 0;   // in the tail after the last whole block of 16
    b[500] = 255;
    // The differences are 12, 13, 13, 100 and 155, so strictly above 12 leaves four.
    EXPECT_EQ(FrameSelector::countChangedCells(FrameGrid(a), FrameGrid(b), 12), 4);
    // A negative threshold counts only the five cells that differ, none of the 995 equal ones.
    EXPECT_EQ(FrameSelector::countChangedCells(FrameGrid(a), FrameGrid(b), -5), 5);
    // No byte difference can exceed 255, so 900 counts nothing.
    EXPECT_EQ(FrameSelector::countChangedCells(FrameGrid(a), FrameGrid(b), 900), 0);
    // Beyond 255 × 16 cells the lane counters must not wrap.
    const FrameGrid dark(std::vector<std::uint8_t>(kSelectorCells, 0));
    const FrameGrid bright(std::vector<std::uint8_t>(kSelectorCells, 255));
    // 57,600 cells each differ by 255, far beyond 255 × 16 = 4,080, and all must be counted.
    EXPECT_EQ(FrameSelector::countChangedCells(dark, bright, 12), kSelectorCells);
}

TEST(FrameSelector, GridMismatch)
{
    FrameSelector selector(FrameAnalysisSettings::defaults(), FrameSelectionMode::changes, 24, kNoLimit);
    const auto frame = [](std::int64_t w, std::int64_t h) { return ShowinfoParser::Frame{0, 0, 0, 0, w, h}; };
    // This grid is rejected although its 3,210 bytes match 321 × 10.
    EXPECT_EQ(selector.add(FrameGrid(std::vector<std::uint8_t>(321 * 10)), frame(321, 10)),
              std::unexpected(Failure::gridMismatch));
    EXPECT_EQ(selector.add(FrameGrid(std::vector<std::uint8_t>(99)), frame(10, 10)),
              std::unexpected(Failure::gridMismatch));
    // An empty grid with a zero width is rejected too.
    EXPECT_EQ(selector.add(FrameGrid(), frame(0, 10)), std::unexpected(Failure::gridMismatch));
    // Refused frames leave the selector's grid width unset.
    EXPECT_EQ(selector.width(), 0);
    ASSERT_TRUE(selector.add(FrameGrid(std::vector<std::uint8_t>(100)), frame(10, 10)));
    // The first accepted 10 × 10 frame fixes the size, so a 20 × 5 frame of the same 100 bytes is
    // refused.
    EXPECT_EQ(selector.add(FrameGrid(std::vector<std::uint8_t>(100)), frame(20, 5)),
              std::unexpected(Failure::gridMismatch));
    // Only the accepted frame counts as processed.
    EXPECT_EQ(selector.processedFrames(), 1);
}

} // namespace
} // namespace kestrova::engine
