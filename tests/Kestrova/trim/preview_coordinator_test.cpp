// The trim preview's rules on a fake surface: readiness, bounds and exact seeks from the range
// texts, the request counter, the outcome of the handles and a preview torn down meanwhile.
#include "Kestrova/kit/main_executor.h"
#include "Kestrova/trim/preview_bounds.h"
#include "Kestrova/trim/preview_coordinator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace kestrova;
using namespace kestrova::app;

namespace {

// A handle end or playhead of NaN means nothing was set, so std::isnan checks show that no range
// reached the surface.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Records every call in public fields so the tests can inspect them. A status observer is called
// at once with the current status, which is where the single report at make comes from.
class FakeSurface final : public TrimSurface {
public:
    bool hasItem() const override { return item; }
    void observeStatus(StatusHandler handler) override
    {
        observer = std::move(handler);
        if (observer)
            observer(status);
    }
    bool canBeginTrimming() const override { return trimmable; }
    double reverseEnd() const override { return reverse; }
    double forwardEnd() const override { return forward; }
    void setReverseEnd(double seconds) override { reverse = seconds; }
    void setForwardEnd(double seconds) override { forward = seconds; }
    double currentTime() const override { return now; }
    void seekExact(double seconds) override
    {
        seeks.push_back(seconds);
        now = seconds;
    }
    void pause() override { ++pauses; }
    // The done callback is only stored; finishTrimming, or a test holding the moved callback,
    // decides when and how the user leaves the handles.
    void beginTrimming(TrimmingDone done) override { pendingTrim = std::move(done); }
    void release() override { released = true; }

    void changeStatus(PreviewStatus value)
    {
        status = value;
        if (observer)
            observer(value);
    }
    // The user leaves the handles, having set them to `lower`..`upper` on Trim.
    void finishTrimming(bool confirmed, double lower = kNaN, double upper = kNaN)
    {
        if (confirmed) {
            reverse = lower;
            forward = upper;
        }
        // The callback is taken out and the slot cleared before the call, so if the callback
        // begins a new trimming, the new callback it stores is not wiped afterwards.
        auto done = std::move(pendingTrim);
        pendingTrim = nullptr;
        done(confirmed);
    }

    bool item = true;
    bool trimmable = true;
    PreviewStatus status = PreviewStatus::ready;
    double reverse = kNaN;
    double forward = kNaN;
    double now = 0;
    std::vector<double> seeks;
    int pauses = 0;
    bool released = false;
    StatusHandler observer;
    TrimmingDone pendingTrim;
};

// One onReadiness call; the defaulted == lets a whole report be compared at once.
struct Readiness {
    bool ready;
    std::optional<std::string> message;
    bool operator==(const Readiness&) const = default;
};

class PreviewCoordinatorTest : public ::testing::Test {
protected:
    // Builds a value for a 30 s clip whose callbacks append to reports and trims. The request
    // counter defaults to 0.
    TrimPreviewValue value(std::string start, std::string end, long long request = 0)
    {
        TrimPreviewValue v;
        v.duration = 30;
        v.start = std::move(start);
        v.end = std::move(end);
        v.trimRequest = request;
        v.onReadiness = [this](bool ready, std::optional<std::string> message) { reports.push_back({ready, message}); };
        v.onTrim = [this](std::optional<engine::Trim> trim) { trims.push_back(trim); };
        return v;
    }

    FakeSurface surface;
    ManualExecutor executor;
    // Declared after surface and executor, so both exist before the coordinator is constructed
    // with them.
    PreviewCoordinator coordinator{surface, executor};
    std::vector<Readiness> reports;
    std::vector<std::optional<engine::Trim>> trims;
};


// Worked cases: " 1:05 " is trimmed and read as 65 s, and "0:01:10.5" as 70.5. An empty end means
// the full duration, and an end equal to the duration is allowed. A start not before the end, an
// end past the duration, unreadable text, or a duration that is zero, negative or NaN gives no
// bounds.
TEST(PreviewBounds, FromRangeTexts)
{
    struct Case {
        const char* start;
        const char* end;
        double duration;
        std::optional<std::pair<double, double>> bounds;
    };
    const Case cases[] = {
        {"", "", 30, std::pair{0.0, 30.0}},       {"5", "", 30, std::pair{5.0, 30.0}},
        {" 1:05 ", "0:01:10.5", 90, std::pair{65.0, 70.5}}, {"20", "10", 30, std::nullopt},
        {"10", "10", 30, std::nullopt},           {"", "31", 30, std::nullopt},
        {"abc", "", 30, std::nullopt},            {"", "", 0, std::nullopt},
        {"", "", kNaN, std::nullopt},             {"", "", -1, std::nullopt},
        {"", "30", 30, std::pair{0.0, 30.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + "|" + c.end);
        EXPECT_EQ(playbackBounds(c.start, c.end, c.duration), c.bounds);
    }
}

// An upper handle past the duration is clamped to it: 31 on a 30 s clip gives "30". A NaN or
// infinite handle, a negative lower, equal handles, a lower at the duration, or a NaN duration
// gives no trim. Values are written in their short form, such as "4.25".
TEST(PreviewBounds, TrimFromConfirmedHandles)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double lower, upper, duration;
        std::optional<engine::Trim> trim;
    };
    const Case cases[] = {
        {4.25, 31, 30, engine::Trim{"4.25", "30"}}, {2.5, 7, 10, engine::Trim{"2.5", "7"}},
        {0, 30, 30, engine::Trim{"0", "30"}},       {kNaN, 20, 30, std::nullopt},
        {1, kNaN, 30, std::nullopt},                {1, inf, 30, std::nullopt},
        {-0.5, 20, 30, std::nullopt},               {5, 5, 30, std::nullopt},
        {30, 40, 30, std::nullopt},                 {1, 2, kNaN, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lower);
        EXPECT_EQ(trimFromBounds(c.lower, c.upper, c.duration), c.trim);
    }
}

TEST_F(PreviewCoordinatorTest, ReportsReadinessOfEachStatus)
{
    struct Case {
        PreviewStatus status;
        bool trimmable;
        Readiness expected;
    };
    const Case cases[] = {
        {PreviewStatus::ready, true, {true, std::nullopt}},
        {PreviewStatus::ready, false, {false, std::nullopt}},
        {PreviewStatus::unknown, true, {false, std::nullopt}},
        {PreviewStatus::failed, true, {false, "Preview unavailable. Use the numeric trim fields."}},
    };
    for (const auto& c : cases) {
        FakeSurface fresh;
        fresh.status = c.status;
        fresh.trimmable = c.trimmable;
        PreviewCoordinator made(fresh, executor);
        reports.clear();
        made.make(value("", ""));
        ASSERT_EQ(reports.size(), 1u) << "the status it has when made is reported at once";
        EXPECT_EQ(reports[0], c.expected);
    }

    // After make, a status change is reported. After dismantle it is not, and the surface is
    // released.
    coordinator.make(value("", ""));
    surface.changeStatus(PreviewStatus::failed);
    EXPECT_EQ(reports.back(), (Readiness{false, "Preview unavailable. Use the numeric trim fields."}));
    coordinator.dismantle();
    const auto count = reports.size();
    surface.changeStatus(PreviewStatus::ready);
    EXPECT_EQ(reports.size(), count);
    EXPECT_TRUE(surface.released);
}

TEST_F(PreviewCoordinatorTest, WithoutAnItemNothingIsReported)
{
    surface.item = false;
    coordinator.make(value("", ""));
    surface.changeStatus(PreviewStatus::ready);
    EXPECT_TRUE(reports.empty());
    coordinator.update(value("5", ""));
    EXPECT_TRUE(std::isnan(surface.reverse));
    EXPECT_TRUE(surface.seeks.empty());
}

// The texts "5" and "" give the range 5..30. A playhead at 2 is before it and seeks to 5. At 12 it
// is inside, so there is no seek. At 30 it counts as outside and seeks to 5. At exactly 5 it
// stays, and a NaN playhead causes no seek.
TEST_F(PreviewCoordinatorTest, AppliesBoundsAndSeeksOnlyWhenThePlayheadIsOutside)
{
    struct Case {
        double now;
        std::vector<double> seeks;
    };
    const Case cases[] = {{2, {5}}, {12, {}}, {30, {5}}, {5, {}}, {kNaN, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        FakeSurface fresh;
        fresh.now = c.now;
        PreviewCoordinator made(fresh, executor);
        made.make(value("", ""));
        made.update(value("5", ""));
        EXPECT_EQ(fresh.reverse, 5);
        EXPECT_EQ(fresh.forward, 30);
        EXPECT_EQ(fresh.seeks, c.seeks);
    }
}

// The texts 20..10 are rejected and change nothing. Once they become 20..25, the range is applied,
// and the playhead at 0 is pulled to 20.
TEST_F(PreviewCoordinatorTest, UnusableTextsApplyNothingUntilTheyBecomeValid)
{
    coordinator.make(value("", ""));
    coordinator.update(value("20", "10"));
    EXPECT_TRUE(std::isnan(surface.reverse));
    EXPECT_TRUE(std::isnan(surface.forward));
    coordinator.update(value("20", "25"));
    EXPECT_EQ(surface.reverse, 20);
    EXPECT_EQ(surface.forward, 25);
    EXPECT_EQ(surface.seeks, std::vector<double>{20});

    surface.now = 0; // moved by the user; the same texts do not pull it back
    surface.reverse = 1;
    // Repeating unchanged texts applies nothing, so the handle the user moved keeps 1 and no
    // further seek happens.
    coordinator.update(value("20", "25"));
    EXPECT_EQ(surface.reverse, 1);
    EXPECT_EQ(surface.seeks, std::vector<double>{20});
}

// Each case raises the counter by one, which begins trimming and pauses the surface, hence three
// pauses. The case 12..8 has the lower handle above the upper one, so it gives no trim.
TEST_F(PreviewCoordinatorTest, ConfirmedHandlesBecomeATrimThroughTheEventLoop)
{
    struct Case {
        double lower, upper;
        std::optional<engine::Trim> trim;
    };
    const Case cases[] = {{4.25, 31, engine::Trim{"4.25", "30"}}, {kNaN, 20, std::nullopt}, {12, 8, std::nullopt}};
    long long request = 0;
    coordinator.make(value("", ""));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lower);
        trims.clear();
        coordinator.update(value("", "", ++request));
        ASSERT_TRUE(surface.pendingTrim);
        EXPECT_TRUE(coordinator.isTrimming());
        surface.finishTrimming(true, c.lower, c.upper);
        EXPECT_TRUE(trims.empty()) << "never inside the platform's callback";
        executor.drain();
        EXPECT_FALSE(coordinator.isTrimming());
        EXPECT_EQ(trims, (std::vector<std::optional<engine::Trim>>{c.trim}));
    }
    EXPECT_EQ(surface.pauses, 3);
}

// After a cancelled trimming, the same texts are applied again, unlike the repeat in the test
// above. The unchanged counter, however, starts no new trimming.
TEST_F(PreviewCoordinatorTest, CancelGivesNoneAndTheRangeIsAppliedAgain)
{
    coordinator.make(value("", ""));
    coordinator.update(value("5", "", 1));
    surface.reverse = 3; // the handles moved before Cancel
    surface.finishTrimming(false);
    executor.drain();
    EXPECT_EQ(trims, (std::vector<std::optional<engine::Trim>>{std::nullopt}));
    coordinator.update(value("5", "", 1));
    EXPECT_EQ(surface.reverse, 5);
    EXPECT_FALSE(surface.pendingTrim) << "the same counter is no new request";
}

// When trimming cannot begin, the none answer is posted to the executor rather than called
// directly. The same counter again answers nothing. Any different counter, even a smaller one, is
// a new request.
TEST_F(PreviewCoordinatorTest, RequestWhileTrimmingIsImpossibleAnswersNoneOnceAfterTheUpdate)
{
    surface.trimmable = false;
    coordinator.make(value("", ""));
    coordinator.update(value("", "", 1));
    EXPECT_TRUE(trims.empty());
    EXPECT_FALSE(coordinator.isTrimming());
    executor.drain();
    EXPECT_EQ(trims, (std::vector<std::optional<engine::Trim>>{std::nullopt}));
    coordinator.update(value("", "", 1));
    executor.drain();
    EXPECT_EQ(trims.size(), 1u);
    coordinator.update(value("", "", 0)); // a smaller value is a new request too
    executor.drain();
    EXPECT_EQ(trims.size(), 2u);
}

// While the handles are open, an update with new texts and a new counter is ignored, and the
// reverse end keeps the 0 the first update applied. Because counter 2 was not used up, the same
// value after the cancel applies 7..9 and opens the handles again.
TEST_F(PreviewCoordinatorTest, WhileTrimmingUpdatesWaitAndAMovedCounterActsAfterwards)
{
    coordinator.make(value("", ""));
    coordinator.update(value("", "", 1));
    auto first = std::move(surface.pendingTrim);
    coordinator.update(value("7", "9", 2));
    EXPECT_EQ(surface.reverse, 0) << "no range while the handles are open";
    EXPECT_FALSE(surface.pendingTrim);
    first(false);
    executor.drain();
    coordinator.update(value("7", "9", 2));
    EXPECT_EQ(surface.reverse, 7);
    EXPECT_TRUE(surface.pendingTrim);
}

// A dismantle while the handles are open stops the late done callback from ever reaching onTrim,
// and the surface is still released.
TEST_F(PreviewCoordinatorTest, DismantledDuringTrimmingNeverAnswers)
{
    coordinator.make(value("", ""));
    coordinator.update(value("", "", 1));
    auto done = std::move(surface.pendingTrim);
    coordinator.dismantle();
    done(true);
    executor.drain();
    EXPECT_TRUE(trims.empty());
    EXPECT_TRUE(surface.released);
}

} // namespace
