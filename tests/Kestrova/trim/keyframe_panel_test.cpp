// The keyframe panel on generated clips: what each search applies and says, a range edited
// under a search, and searches that are cancelled or abandoned with their ffprobe.
#include "Kestrova/trim/keyframe_panel.h"

#include "tests/Kestrova/trim/trim_tool_log.h"
#include "tests/support/accessible_menu.h"
#include "tests/support/artifacts.h"
#include "tests/support/fake_tool.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using Direction = engine::KeyframeProbe::Direction;

// A 10-second clip with a keyframe every 2 seconds, made once for the whole suite.
const fs::path& keyframeClip()
{
    // Both statics are made on the first call only, and the directory lives for the whole run, so
    // every test reuses one generated file.
    static test::TempDir dir;
    static const fs::path made = test::makeClip(dir / "keys.mp4", 10.0, false, 50, "160x120");
    return made;
}

// What the editor around the panel would hold and receive.
struct Editor {
    // The texts the panel reads as the trim fields; they can change between calls.
    std::string start;
    std::string end;
    // The last busy state the panel reported.
    bool searching = false;
    // The preview time the panel reads; nullopt stands for no preview.
    std::optional<double> now;
    // Every time applied through each callback, in order, so a test can check both the count and
    // the values.
    std::vector<double> starts, ends, seeks;

    // The lambdas capture this, so the Editor must outlive its panel; each test declares it first.
    // 10.0 is the clip length that an empty end falls back to. An origin of nullopt means no
    // keyframe timing.
    TrimKeyframes::Inputs inputs(const fs::path& source, const engine::Tools& tools,
                                 std::optional<double> origin = 0.0)
    {
        return {source,
                tools,
                origin,
                10.0,
                [this] { return start; },
                [this] { return end; },
                [this](bool on) { searching = on; },
                [this](double t) { starts.push_back(t); },
                [this](double t) { ends.push_back(t); },
                [this](double t) { seeks.push_back(t); },
                [this] { return now; }};
    }
};

// Matches the exact item text and returns nullptr when there is none; callers dereference the
// result at once.
QAction* item(TrimKeyframes& panel, const char* text)
{
    for (auto* action : panel.findChildren<QAction*>()) {
        if (action->text() == QString::fromUtf8(text))
            return action;
    }
    return nullptr;
}

// Waits up to 30 s until the panel no longer holds a search; a timeout returns false, so an ASSERT
// stops the test.
bool settled(const TrimKeyframes& panel)
{
    return QTest::qWaitFor([&] { return !panel.request(); }, 30'000);
}

class KeyframePanel : public ::testing::Test {
protected:
    // Runs after each test, so any child process a search leaves behind fails that test.
    void TearDown() override { EXPECT_EQ(test::childProcesses(), std::vector<int>{}) << "ffprobe was left running"; }
    test::TrimToolLog log;
};

// Keyframes lie at 0, 2, 4, 6 and 8 s. A plain search starts from the preview time when it is not
// negative, otherwise from the start field, and a start that does not parse counts as 0. The snaps
// start from their field even when a preview time is set: 3.5 with the preview at 9 snaps to 2. A
// start already on 4 stays at 4.
TEST_F(KeyframePanel, SearchesApplyTheKeyframeTheyFind)
{
    struct Case {
        const char* name;
        const char* item;
        std::optional<double> now;
        const char* start;
        const char* end;
        double keyframe;
        std::vector<double> starts, ends;
        const char* message;
    };
    const Case cases[] = {
        {"preview time first", "Previous keyframe", 5.0, "9", "", 4, {}, {}, "Requested 5s \u2192 keyframe 4s"},
        {"next from the preview", "Next keyframe", 5.0, "", "", 6, {}, {}, "Requested 5s \u2192 keyframe 6s"},
        {"negative preview time passed over", "Previous keyframe", -1.0, "7.5", "", 6, {}, {},
         "Requested 7.5s \u2192 keyframe 6s"},
        {"no preview: the start field", "Previous keyframe", std::nullopt, "3.5", "", 2, {}, {},
         "Requested 3.5s \u2192 keyframe 2s"},
        {"no preview, invalid start: 0", "Next keyframe", std::nullopt, "abc", "", 2, {}, {},
         "Requested 0s \u2192 keyframe 2s"},
        {"snap start", "Snap start to previous keyframe", 9.0, "3.5", "8", 2, {2}, {},
         "Requested 3.5s \u2192 keyframe 2s"},
        {"start on a keyframe stays", "Snap start to previous keyframe", 9.0, "4", "8", 4, {4}, {},
         "Requested 4s \u2192 keyframe 4s"},
        {"snap end", "Snap end to next keyframe", 1.0, "", "6.5", 8, {}, {8}, "Requested 6.5s \u2192 keyframe 8s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Editor editor{c.start, c.end, false, c.now, {}, {}, {}};
        TrimKeyframes panel(editor.inputs(keyframeClip(), test::helperTools()));
        // Brings the items' enabled state up to date with the fields before it is checked.
        panel.refreshControls();
        ASSERT_TRUE(item(panel, c.item)->isEnabled());
        item(panel, c.item)->trigger();
        // The search runs in the background, so the busy flag is set right after the trigger.
        EXPECT_TRUE(editor.searching);
        EXPECT_TRUE(panel.findChild<QPushButton*>()->isVisibleTo(&panel)) << "Cancel search is offered";
        ASSERT_TRUE(settled(panel));
        EXPECT_FALSE(editor.searching);
        EXPECT_EQ(panel.position(), c.keyframe);
        // A found keyframe is always sought in the preview exactly once, whether or not a field
        // takes it.
        EXPECT_EQ(editor.seeks, std::vector<double>{c.keyframe});
        EXPECT_EQ(editor.starts, c.starts);
        EXPECT_EQ(editor.ends, c.ends);
        EXPECT_EQ(panel.message(), c.message);
        EXPECT_EQ(panel.findChild<QLabel*>()->text().toStdString(), c.message);
        EXPECT_EQ(log.outcomes("keyframes").back(), "succeeded");
    }
}

// An empty end is searched from the length, 10 s, after which no keyframe lies, so the result is a
// missing keyframe and nothing is applied. An ffprobe that exits 1 gives a timing failure instead.
TEST_F(KeyframePanel, AKeyframeAtTheEndOrAFailedScanAppliesNothing)
{
    Editor editor;
    editor.start = "1";
    TrimKeyframes panel(editor.inputs(keyframeClip(), test::helperTools()));
    item(panel, "Snap end to next keyframe")->trigger(); // empty end: from the length, 10
    ASSERT_TRUE(settled(panel));
    EXPECT_EQ(panel.message(), engine::KeyframeProbe::message(engine::KeyframeProbe::Failure::missing));
    EXPECT_FALSE(panel.position());
    EXPECT_TRUE(editor.ends.empty());
    EXPECT_TRUE(editor.seeks.empty());

    test::TempDir dir;
    const fs::path broken = test::writeScript(dir / "ffprobe", "exit 1\n");
    // Only the tools slot holding the failing script is filled.
    TrimKeyframes failing(editor.inputs(keyframeClip(), {"", broken, "", std::nullopt}));
    item(failing, "Previous keyframe")->trigger();
    ASSERT_TRUE(settled(failing));
    EXPECT_EQ(failing.message(), engine::KeyframeProbe::message(engine::KeyframeProbe::Failure::timing));
    // Each failed search logs its start and its failure.
    EXPECT_EQ(log.outcomes("keyframes"), (std::vector<std::string>{"started", "failed", "started", "failed"}));
}

// A change to either field, even the end while the start is being snapped, discards the result and
// logs it as rejected.
TEST_F(KeyframePanel, ARangeEditedDuringTheSearchIsNotApplied)
{
    Editor editor;
    editor.start = "3.5";
    TrimKeyframes panel(editor.inputs(keyframeClip(), test::helperTools()));
    item(panel, "Snap start to previous keyframe")->trigger();
    editor.end = "9"; // the result is handed over only through the event loop, so this lands first
    ASSERT_TRUE(settled(panel));
    EXPECT_EQ(panel.message(), "The range changed. Choose the keyframe action again.");
    EXPECT_FALSE(panel.position());
    EXPECT_TRUE(editor.starts.empty());
    EXPECT_TRUE(editor.seeks.empty());
    EXPECT_FALSE(editor.searching);
    EXPECT_EQ(log.outcomes("keyframes"), (std::vector<std::string>{"started", "rejected"}));
}

// Snap start is enabled for an empty start or one that parses below 10; snap end for an empty end
// or one above 0 and at most 10. So "10" disables the start, and "0", "11" and "1:x" disable the
// end.
TEST_F(KeyframePanel, ItemsFollowTheFieldsAndTheViewedKeyframe)
{
    struct Case {
        const char* start;
        const char* end;
        bool snapStart;
        bool snapEnd;
    };
    const Case cases[] = {
        {"", "", true, true},     {"abc", "", false, true}, {"10", "", false, true}, {"9.9", "", true, true},
        {"", "0", true, false},   {"", "11", true, false},  {"", "10", true, true},  {"", "1:x", true, false},
    };
    Editor editor;
    TrimKeyframes panel(editor.inputs(keyframeClip(), test::helperTools()));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.end);
        editor.start = c.start;
        editor.end = c.end;
        panel.refreshControls();
        EXPECT_EQ(item(panel, "Snap start to previous keyframe")->isEnabled(), c.snapStart);
        EXPECT_EQ(item(panel, "Snap end to next keyframe")->isEnabled(), c.snapEnd);
        // The viewed-keyframe items stay hidden until a search has found a keyframe.
        EXPECT_FALSE(item(panel, "Use viewed keyframe as start")->isVisible());
        EXPECT_FALSE(item(panel, "Use viewed keyframe as end")->isVisible());
    }

    // A keyframe found at 0 may become the start but never the end.
    editor.start = "";
    editor.end = "";
    editor.now = 1.0;
    // The search goes back from the preview time of 1 s and lands on the keyframe at 0.
    item(panel, "Previous keyframe")->trigger();
    ASSERT_TRUE(settled(panel));
    ASSERT_EQ(panel.position(), 0.0);
    EXPECT_TRUE(item(panel, "Use viewed keyframe as start")->isVisible());
    // An end at 0 would leave no range, so that item is disabled.
    EXPECT_FALSE(item(panel, "Use viewed keyframe as end")->isEnabled());
    editor.now = 7.0; // the preview moved on: the viewed keyframe is still the one used
    item(panel, "Use viewed keyframe as start")->trigger();
    // Triggering a disabled action does nothing, so no end is recorded.
    item(panel, "Use viewed keyframe as end")->trigger();
    EXPECT_EQ(editor.starts, std::vector<double>{0.0});
    EXPECT_TRUE(editor.ends.empty());
    // Sized to a fixed width and saved as an image among the test artifacts.
    panel.resize(420, panel.sizeHint().height());
    panel.grab().save(QString::fromStdString((test::artifacts() / "trim-keyframe-panel.png").string()));
}

// A screen reader's "show menu" opens the keyframe menu, as a click does.
TEST_F(KeyframePanel, TheMenuOpensThroughItsAccessibleAction)
{
    Editor editor;
    TrimKeyframes panel(editor.inputs(keyframeClip(), test::helperTools()));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // The panel's only tool button is the menu button; an empty problem text means the show-menu
    // action opened it.
    auto* button = panel.findChild<QToolButton*>();
    ASSERT_TRUE(button && button->isEnabled());
    EXPECT_EQ(test::accessibleShowMenuProblem(button), "");
}

// With no origin the panel has no timing. A search started straight through beginSearch holds no
// request and logs nothing.
TEST_F(KeyframePanel, WithoutTimingTheMenuIsDisabledAndSaysWhy)
{
    Editor editor;
    TrimKeyframes panel(editor.inputs(keyframeClip(), test::helperTools(), std::nullopt));
    EXPECT_FALSE(panel.findChild<QToolButton*>()->isEnabled());
    EXPECT_EQ(panel.findChild<QLabel*>()->text(), "Keyframe timing is unavailable. Use the numeric trim fields.");
    panel.beginSearch(Direction::previous, std::nullopt);
    EXPECT_FALSE(panel.request());
    EXPECT_TRUE(log.lines("keyframes").empty());
}

TEST_F(KeyframePanel, CancelStopsAnFFprobeThatIgnoresSigterm)
{
    test::TempDir dir;
    const fs::path ready = dir / "ready";
    // The fake tool ignores SIGTERM and creates the ready file once running, so the cancel below
    // hits a live process.
    const fs::path ffprobe = test::installFakeTool(dir / "ffprobe", test::FakeToolMode::ignoreTerm,
                                                   {"--ready", ready.string()});
    Editor editor;
    editor.now = 5.0;
    TrimKeyframes panel(editor.inputs(keyframeClip(), {"", ffprobe, "", std::nullopt}));
    item(panel, "Next keyframe")->trigger();
    ASSERT_TRUE(test::waitForFile(ready));
    panel.findChild<QPushButton*>()->click();

    // The panel turns idle as soon as Cancel is clicked: no request, no progress bar, the default
    // message and an enabled menu.
    EXPECT_FALSE(panel.request());
    EXPECT_FALSE(editor.searching);
    EXPECT_FALSE(panel.findChild<QProgressBar*>()->isVisibleTo(&panel));
    EXPECT_EQ(panel.message(), "Keyframes are different from ordinary frame steps. Snapping is optional.");
    EXPECT_TRUE(panel.findChild<QToolButton*>()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return test::childProcesses().empty(); }, 30'000))
        << "SIGKILL follows the grace";
    // The cancelled line comes only once the process has ended, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.lines("keyframes").size() == 2; }, 30'000));
    QCoreApplication::processEvents();
    EXPECT_EQ(log.outcomes("keyframes"), (std::vector<std::string>{"started", "cancelled"}));
    EXPECT_NE(log.lines("keyframes")[1].find("reason=cancelled"), std::string::npos);
    EXPECT_TRUE(editor.seeks.empty());
}

// Destroying the panel mid-search ends its ffprobe before the destructor returns and clears the
// busy flag. Its log lines read cancelled under the search's id, and the fresh panel's search gets
// another id.
TEST_F(KeyframePanel, APanelReplacedDuringItsSearchAppliesNothing)
{
    test::TempDir dir;
    const fs::path ready = dir / "ready";
    const fs::path ffprobe = test::installFakeTool(dir / "ffprobe", test::FakeToolMode::ignoreTerm,
                                                   {"--ready", ready.string()});
    Editor editor;
    editor.start = "3";
    auto panel = std::make_unique<TrimKeyframes>(editor.inputs(keyframeClip(), {"", ffprobe, "", std::nullopt}));
    item(*panel, "Snap start to previous keyframe")->trigger();
    ASSERT_TRUE(test::waitForFile(ready));
    panel.reset(); // another clip selected: the editor builds a fresh panel
    // No child is left the moment the panel is gone, so the stop does not depend on the event
    // loop.
    EXPECT_EQ(test::childProcesses(), std::vector<int>{});
    EXPECT_FALSE(editor.searching);

    TrimKeyframes fresh(editor.inputs(keyframeClip(), test::helperTools()));
    EXPECT_EQ(fresh.message(), "Keyframes are different from ordinary frame steps. Snapping is optional.");
    item(fresh, "Snap start to previous keyframe")->trigger();
    ASSERT_TRUE(settled(fresh));
    // Only the fresh panel's snap, from 3 back to 2, reaches the editor.
    EXPECT_EQ(editor.starts, std::vector<double>{2.0}) << "only the fresh panel's search is applied";
    const auto lines = log.lines("keyframes");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(log.outcomes("keyframes"), (std::vector<std::string>{"started", "cancelled", "started", "succeeded"}));
    // A search's start and end lines share one id, and each new search gets a fresh one.
    EXPECT_EQ(test::TrimToolLog::idOf(lines[0]), test::TrimToolLog::idOf(lines[1]));
    EXPECT_NE(test::TrimToolLog::idOf(lines[0]), test::TrimToolLog::idOf(lines[2]));
}

} // namespace
} // namespace kestrova::app
