// The review's row texts, its size on small screens, and what a review logs and allows when
// nothing can be planned.
#include "Kestrova/trim/fast_cut_review.h"
#include "Kestrova/trim/fast_cut_review_sheet.h"
#include "Kestrova/trim/fast_cut_review_texts.h"

#include "kestrova_base/log/logger.h"
#include "tests/Kestrova/trim/trim_tool_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::app {
namespace {

// Fills only the requested range, the planned range and a 20 s video length, so every case below
// stays within the video and differs only in its four times.
engine::FastCut::Plan plan(double requestedStart, double requestedEnd, double start, double end)
{
    engine::FastCut::Plan result;
    result.requestedStart = requestedStart;
    result.requestedEnd = requestedEnd;
    result.start = start;
    result.end = end;
    result.videoDuration = 20;
    return result;
}

// Times are shown with as few digits as they need, while each margin always gets three decimals;
// before is requested start minus planned start, after is planned end minus requested end. For
// example, 2.5−2 gives 0.500 and 8−7.3 gives 0.700, and 0.2−0 and 20−19.9 give 0.200 and 0.100.
TEST(FastCutReviewTexts, RowsShowTrimmedTimesAndNeverNegativeMargins)
{
    struct Case {
        engine::FastCut::Plan plan;
        const char* selected;
        const char* planned;
        const char* adds;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {plan(2.5, 7.3, 2, 8), "Selected: 2.5\u20137.3 s", "Planned Fast cut: 2\u20138 s",
         "Adds 0.500 s before and 0.700 s after."},
        {plan(5, 12.5, 5, 12.5), "Selected: 5\u201312.5 s", "Planned Fast cut: 5\u201312.5 s",
         "Adds 0.000 s before and 0.000 s after."},
        // A plan that starts after the request and ends before it adds nothing, never less.
        {plan(4, 10, 4.25, 9.5), "Selected: 4\u201310 s", "Planned Fast cut: 4.25\u20139.5 s",
         "Adds 0.000 s before and 0.000 s after."},
        {plan(0.2, 19.9, 0, 20), "Selected: 0.2\u201319.9 s", "Planned Fast cut: 0\u201320 s",
         "Adds 0.200 s before and 0.100 s after."},
    };
    for (const auto& c : cases) {
        // Tags each failure with its case's selected text, so the failing row can be told apart.
        SCOPED_TRACE(c.selected);
        EXPECT_EQ(fastCutSelectedText(c.plan), c.selected);
        EXPECT_EQ(fastCutPlannedText(c.plan), c.planned);
        EXPECT_EQ(fastCutAddsText(c.plan), c.adds);
    }
    // A margin that is no number counts as nothing added.
    EXPECT_EQ(fastCutAddsText(plan(nan, 10, 0, nan)), "Adds 0.000 s before and 0.000 s after.");
}

// Only a count of exactly one takes the singular; zero and twelve both read "files".
TEST(FastCutReviewTexts, ExportTitleCountsPlannedFiles)
{
    EXPECT_EQ(fastCutExportTitle(0), "Fast cut 0 ready files");
    EXPECT_EQ(fastCutExportTitle(1), "Fast cut 1 ready file");
    EXPECT_EQ(fastCutExportTitle(12), "Fast cut 12 ready files");
}

// The expected sizes follow the maximum 590×600 times the scale, cut to the frame less 100 px each
// way. So 640×480 gives 540×380, and 1920×1080 at scale 2 gives 1180×980. With no frame, only the
// maximum applies.
TEST(FastCutReviewSheet, SizeFollowsTheVisibleScreenUpToItsMaximum)
{
    struct Case {
        std::optional<QRect> frame;
        QSize size;
        // Defaults to 1.0, so the cases at normal text size need not spell it out.
        double scale = 1.0;
    };
    const Case cases[] = {
        {QRect(0, 0, 600, 800), QSize(500, 600)},
        {QRect(0, 24, 1920, 1056), QSize(590, 600)},
        {QRect(0, 0, 640, 480), QSize(540, 380)},
        {std::nullopt, QSize(590, 600)},
        // Its most grows with the text; the screen still bounds it.
        {QRect(0, 0, 1920, 1080), QSize(1180, 980), 2.0},
        {QRect(0, 0, 2560, 1440), QSize(1180, 1200), 2.0},
        {QRect(0, 0, 1920, 1080), QSize(885, 900), 1.5},
        {std::nullopt, QSize(1180, 1200), 2.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FastCutReviewSheet::sheetSize(c.frame, c.scale), c.size) << c.scale;
}

using CapturedLog = test::TrimToolLog;

// Uses the capturing log's own id format, so the expected lines match what the review writes.
std::string idText(const QUuid& id)
{
    return test::TrimToolLog::idText(id);
}

// Each entry gets a fresh id and the trim 1–2, and an issue marks it as not plannable. With clips
// set, the clip list is present but empty, which differs from having none.
FastCutReviewRequest::Entry entry(std::optional<std::string> issue, bool clips)
{
    FastCutReviewRequest::Entry result{QUuid::createUuid(), "/videos/a.mp4", engine::Trim{"1", "2"},
                                       std::move(issue), std::nullopt};
    if (clips)
        result.clips = std::vector<engine::ClipSelection>{};
    return result;
}

// With no tools, the entry without an issue stays pending and the two with issues are blocked.
// Only the batch-trim entry may not become a conversion.
TEST(FastCutReview, WithoutToolsNothingIsPlannedAndExportStaysShut)
{
    const FastCutReviewRequest request{
        QUuid::createUuid(),
        {entry(std::nullopt, false), entry("Clip lists need a conversion preset.", true),
         entry("Fix the batch trim or set this file's own trim before Fast cut.", false)}};
    CapturedLog log;
    FastCutPlanningThreads planning;
    int exports = 0;
    int dismissed = 0;
    {
        FastCutReview review(
            request, std::nullopt,
            [&](const auto&) {
                ++exports;
                return true;
            },
            [](const QUuid&, const engine::Trim&) {}, [&] { ++dismissed; }, planning);
        review.planEntries();
        // Planning again adds no lines: the expected log holds one rejected line per blocked
        // entry.
        review.planEntries();
        EXPECT_FALSE(review.loading());
        EXPECT_EQ(review.condition(request.entries[0]), FastCutReview::Condition::pending);
        EXPECT_EQ(review.condition(request.entries[1]), FastCutReview::Condition::blocked);
        EXPECT_FALSE(review.canExport());
        // Export is asked for although canExport is false, to show the call still queues nothing.
        review.exportPlans();
        EXPECT_EQ(exports, 0) << "a shut gate never reaches the queue";
        EXPECT_TRUE(FastCutReview::canChooseConversion(request.entries[0]));
        EXPECT_TRUE(FastCutReview::canChooseConversion(request.entries[1]));
        EXPECT_FALSE(FastCutReview::canChooseConversion(request.entries[2]));
        review.chooseConversion(request.entries[2].id);
        EXPECT_EQ(dismissed, 0) << "the batch-trim file cannot become a conversion here";
        // Cancel calls the dismiss callback once and writes the cancelled line.
        review.cancel();
        EXPECT_EQ(dismissed, 1);
    }
    // The rejected and cancelled lines share this ending; only the started line counts the three
    // entries.
    const std::string tail = " scope=none count=0 elapsed_ms=0";
    const std::vector<std::string> expected{
        "trim role=gui operation=review outcome=started id=" + idText(request.id) + " scope=none count=3 elapsed_ms=0",
        "trim role=gui operation=plan outcome=rejected id=" + idText(request.entries[1].id) + tail,
        "trim role=gui operation=plan outcome=rejected id=" + idText(request.entries[2].id) + tail,
        "trim role=gui operation=review outcome=cancelled id=" + idText(request.id) + tail,
    };
    EXPECT_EQ(log.trimLines(), expected);
}

// A conversion chosen and then the review closed hand the entry's id and its own trim to the
// conversion callback, and the review is logged as succeeded.
TEST(FastCutReview, ChoosingAConversionEndsTheReviewAsSucceeded)
{
    const FastCutReviewRequest request{QUuid::createUuid(), {entry("Clip lists need a conversion preset.", true)}};
    CapturedLog log;
    FastCutPlanningThreads planning;
    std::vector<std::pair<QUuid, engine::Trim>> conversions;
    FastCutReview review(
        request, std::nullopt, [](const auto&) { return true; },
        [&](const QUuid& id, const engine::Trim& trim) { conversions.emplace_back(id, trim); }, [] {}, planning);
    review.planEntries();
    review.chooseConversion(request.entries[0].id);
    review.reviewClosed();
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_EQ(conversions[0].first, request.entries[0].id);
    EXPECT_EQ(conversions[0].second, (engine::Trim{"1", "2"}));
    EXPECT_EQ(log.trimLines().back(),
              "trim role=gui operation=review outcome=succeeded id=" + idText(request.id) + " scope=none count=0 elapsed_ms=0");
}

} // namespace
} // namespace kestrova::app
