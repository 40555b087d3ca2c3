// The settings pane over fake operations: rows and their labels, Enable All's confirmation
// and outcome alerts, a failing switch, and two switches in flight at once.
#include "Kestrova/finder/quick_actions_settings_pane.h"
#include "Kestrova/kit/scaled_font.h"
#include "tests/Kestrova/scale_gui/layout_checks.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kestrova::test {
namespace {

using app::FinderActiveState;
using app::QuickActionElection;
using app::QuickActionOwnership;
using app::QuickActionStatus;

// Operations whose switches wait until a test lets them finish.
class FakeOperations final : public app::QuickActionOperations {
public:
    // Returned by every loadStatuses call; set before make so the first load sees it.
    std::vector<QuickActionStatus> statuses;
    // What every enableAll call returns, whatever the statuses say.
    app::EnableAllOutcome outcome{true, {}};
    // When true, each setEnabled call blocks until the test calls release with that call's ID.
    bool holdSwitches = false;
    // Returned by every setEnabled call once it is allowed to finish.
    bool switchResult = true;

    bool hasBundle() override { return true; }
    // Counts under the mutex because count() may read loads from the test thread while an
    // operation may be running on another thread.
    std::vector<QuickActionStatus> loadStatuses() override
    {
        std::lock_guard lock(m_mutex);
        ++loads;
        return statuses;
    }
    app::EnableAllOutcome enableAll() override
    {
        std::lock_guard lock(m_mutex);
        ++enableAlls;
        return outcome;
    }
    // The requested state is ignored; the wait predicate lets the call through at once when
    // switches are not held, or once its own ID is in released.
    bool setEnabled(const std::string& id, bool) override
    {
        std::unique_lock lock(m_mutex);
        m_released.wait(lock, [&] { return !holdSwitches || released.contains(id); });
        return switchResult;
    }
    void relaunchFileManager() override
    {
        std::lock_guard lock(m_mutex);
        relaunchThread = std::this_thread::get_id();
        ++relaunches;
    }
    // Inserts under the lock and then wakes every waiter, each of which re-checks its own ID, so
    // only the switch for this ID proceeds.
    void release(const std::string& id)
    {
        {
            std::lock_guard lock(m_mutex);
            released.insert(id);
        }
        m_released.notify_all();
    }
    // Takes the field by reference so that reading it happens under the same mutex the operations
    // increment it under.
    int count(const int& field)
    {
        std::lock_guard lock(m_mutex);
        return field;
    }

    int loads = 0;
    int enableAlls = 0;
    int relaunches = 0;
    // Recorded so the relaunch test can show the relaunch did not run on the test thread.
    std::thread::id relaunchThread;
    std::set<std::string> released;

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
};

// An alert the pane asked to show, kept instead of displayed; the test answers it by calling
// answer with a button index.
struct Shown {
    app::PaneAlert alert;
    std::function<void(int)> answer;
};

// Statuses and uiScale must be set before make, because make copies uiScale into the services and
// the pane loads the statuses once shown.
struct PaneFixture {
    std::shared_ptr<FakeOperations> operations = std::make_shared<FakeOperations>();
    std::shared_ptr<app::ManualExecutor> executor = std::make_shared<app::ManualExecutor>();
    std::vector<Shown> alerts;
    std::unique_ptr<app::QuickActionsSettingsPane> pane;
    double uiScale = 1.0;

    void make(bool noFileManager = false)
    {
        app::QuickActionsSettingsPane::Services services;
        services.uiScale = uiScale;
        services.noFileManager = noFileManager;
        services.operations = operations;
        services.executor = executor;
        // Alerts are only recorded, so nothing waits on a dialog and each test decides when, and
        // whether, to answer.
        services.presentAlert = [this](app::PaneAlert alert, std::function<void(int)> answer) {
            alerts.push_back({std::move(alert), std::move(answer)});
        };
        // The mismatch test looks for this text in the alert message.
        services.hostPlace = "the Scripts menu of Files";
        pane = std::make_unique<app::QuickActionsSettingsPane>(std::move(services));
    }
    // Drains the GUI-thread queue until `done` holds; false after five seconds.
    template <typename Pred>
    bool waitFor(Pred done)
    {
        // The executor is drained before events are processed, so work posted back for the GUI
        // thread runs before done is checked again.
        return test::waitUntil([&] {
            executor->drain();
            QApplication::processEvents();
            return done();
        });
    }
    // Ready once the pane holds as many statuses as the fake and has a switch for the first row;
    // statuses must not be empty because of front().
    bool showLoaded()
    {
        pane->show();
        return waitFor([&] { return pane->statuses().size() == operations->statuses.size() && pane->switchFor(
                                                                                                 operations->statuses.front().id); });
    }
};

const QuickActionOwnership kOurs = QuickActionOwnership::ours();

// Six rows covering active, disabled, absent and not-discovered states, and rows owned here, by
// another install and by nobody known; the screenshot test pairs its expected labels with them by
// index.
std::vector<QuickActionStatus> sampleStatuses()
{
    return {
        {"com.kestrova.app.action.h264", "Convert to MP4 (H.264)", QuickActionElection::enabled,
         FinderActiveState::active, kOurs},
        {"com.kestrova.app.action.gif", "Convert to GIF (⅓ size)", QuickActionElection::ignored,
         FinderActiveState::disabled, kOurs},
        {"com.kestrova.app.action.av1", "Convert to MP4 (AV1)", QuickActionElection::enabled,
         FinderActiveState::active, QuickActionOwnership::elsewhere("/opt/kestrova")},
        {"com.kestrova.app.action.vp9", "Convert to WebM (VP9)", QuickActionElection::enabled,
         FinderActiveState::absent, kOurs},
        {"com.kestrova.app.action.transcribe", "Transcribe with Kestrova", QuickActionElection::notDiscovered,
         FinderActiveState::absent, QuickActionOwnership::unknown()},
        {"com.kestrova.app.action.gif-full", "Convert to GIF (full size)", QuickActionElection::debugger,
         FinderActiveState::absent, kOurs},
    };
}

TEST(QuickActionsSettingsPane, ShowsEachRowsStateAndSavesAScreenshot)
{
    PaneFixture f;
    f.operations->statuses = sampleStatuses();
    f.make();
    ASSERT_TRUE(f.showLoaded());
    // By index: gif is elected ignored, so "Disabled"; vp9 is elected but absent, so "Elected, not
    // active"; the row owned by /opt/kestrova reports the other copy; gif-full, elected to the
    // debugger and absent, also reads "Disabled".
    const std::vector<std::string> expected{"Active in File Manager", "Disabled", "Another copy of Kestrova owns this",
                                            "Elected, not active in File Manager", "Not registered", "Disabled"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& s = f.operations->statuses[i];
        SCOPED_TRACE(s.id);
        EXPECT_EQ(app::QuickActionsSettingsPane::stateText(s), expected[i]);
        ASSERT_TRUE(f.pane->stateLabelFor(s.id));
        // Only the end of the label must match, leaving room for text ahead of the state.
        EXPECT_TRUE(f.pane->stateLabelFor(s.id)->text().endsWith(QString::fromStdString(expected[i])));
        // A switch is checked only for an active row, so elected-but-absent vp9 shows unchecked.
        EXPECT_EQ(f.pane->switchFor(s.id)->isChecked(), s.finderActive == FinderActiveState::active);
    }
    f.pane->adjustSize();
    QApplication::processEvents();
    // The folder is created first, so saving the grab does not fail on a missing directory.
    const auto folder = std::filesystem::path(KESTROVA_TEST_BINARY_DIR) / "artifacts";
    std::filesystem::create_directories(folder);
    const auto file = folder / "quick_actions_settings_pane.png";
    EXPECT_TRUE(f.pane->grab().save(QString::fromStdString(file.string())));
}

// At the window's text size, 1.0 and 2.0: every button is whole, none covers another.
TEST(QuickActionsSettingsPane, ItsButtonsStayWholeAtEveryScale)
{
    // A new fixture per scale, so the second pane is built at 2.0 from the start rather than
    // rescaled.
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        PaneFixture f;
        f.operations->statuses = sampleStatuses();
        f.uiScale = scale;
        f.make();
        // The Settings window gives its panes this font.
        f.pane->setFont(app::scaledFont({.size = 13}, scale));
        ASSERT_TRUE(f.showLoaded());
        // As tall as the Settings window lets it be for its width.
        f.pane->resize(f.pane->width(), std::max(f.pane->sizeHint().height(), f.pane->heightForWidth(f.pane->width())));
        QApplication::processEvents();
        // Checked against a 1920×1080 screen; each problem is reported as its own failure rather
        // than stopping at the first.
        const auto problems = layoutProblems(f.pane.get(), QRect(0, 0, 1920, 1080));
        for (const auto& problem : problems)
            ADD_FAILURE() << problem;
        // Maps the button's origin into pane coordinates, then requires the whole button inside
        // the pane and at least as wide as its own size hint.
        const QRect enableAll(f.pane->enableAllButton()->mapTo(f.pane.get(), QPoint()), f.pane->enableAllButton()->size());
        EXPECT_TRUE(f.pane->rect().contains(enableAll));
        EXPECT_GE(enableAll.width(), f.pane->enableAllButton()->sizeHint().width());
    }
}

// Nothing to switch without a file manager: the pane says why instead of offering rows.
TEST(QuickActionsSettingsPane, WithoutAFileManagerSaysSoAndOffersNothing)
{
    PaneFixture f;
    f.operations->statuses = sampleStatuses();
    // With no file manager the pane shows its note instead of rows.
    f.make(true);
    f.pane->show();
    auto* note = f.pane->findChild<QLabel*>("quickActionsUnavailableNote");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text().toStdString(), app::kNoFileManagerText);
    EXPECT_EQ(f.pane->enableAllButton(), nullptr);
    // No push button of any kind, not just no Enable All.
    EXPECT_EQ(f.pane->findChild<QPushButton*>(), nullptr);
    // The statuses are never loaded when there is no file manager.
    EXPECT_EQ(f.operations->count(f.operations->loads), 0);
}

TEST(QuickActionsSettingsPane, EnableAllAsksFirstWhenAnActionIsOffThenOffersTheRelaunch)
{
    PaneFixture f;
    f.operations->statuses = sampleStatuses();
    f.make();
    ASSERT_TRUE(f.showLoaded());

    // The gif row is off, so the first click only asks for confirmation and starts nothing.
    f.pane->enableAllButton()->click();
    ASSERT_EQ(f.alerts.size(), 1u);
    EXPECT_EQ(f.alerts[0].alert.title, app::kEnableAllConfirmTitle);
    EXPECT_EQ(f.alerts[0].alert.buttons, (std::vector<std::string>{"Enable All", "Cancel"}));
    f.alerts[0].answer(1); // Cancel
    // Running any queued work proves that Cancel started no enableAll.
    f.executor->drain();
    EXPECT_EQ(f.operations->count(f.operations->enableAlls), 0);

    f.pane->enableAllButton()->click();
    ASSERT_EQ(f.alerts.size(), 2u);
    const int loadsBefore = f.operations->count(f.operations->loads);
    // Button 0 is "Enable All", the first of the two buttons checked above.
    f.alerts[1].answer(0);
    // The third alert is the relaunch prompt, shown only after enableAll finished and the statuses
    // were reloaded.
    ASSERT_TRUE(f.waitFor([&] { return f.alerts.size() == 3; }));
    EXPECT_EQ(f.operations->count(f.operations->enableAlls), 1);
    EXPECT_EQ(f.operations->count(f.operations->loads), loadsBefore + 1); // reloaded before the prompt
    EXPECT_EQ(f.alerts[2].alert.title, app::kRelaunchTitle);
    EXPECT_EQ(f.alerts[2].alert.buttons, (std::vector<std::string>{"Relaunch File Manager", "Not Now"}));
    // Button 0 is "Relaunch File Manager".
    f.alerts[2].answer(0);
    ASSERT_TRUE(f.waitFor([&] { return f.operations->count(f.operations->relaunches) == 1; }));
    // The relaunch ran on a thread other than the test's.
    EXPECT_NE(f.operations->relaunchThread, std::this_thread::get_id());
}

// With only the active h264 row, the click skips the confirmation, and an outcome of false listing
// h264 brings up the mismatch alert first.
TEST(QuickActionsSettingsPane, EnableAllWithoutAnythingOffStartsAtOnceAndAMismatchSaysSo)
{
    PaneFixture f;
    f.operations->statuses = {sampleStatuses()[0]};
    f.operations->outcome = {false, {"com.kestrova.app.action.h264"}};
    f.make();
    ASSERT_TRUE(f.showLoaded());
    f.pane->enableAllButton()->click();
    ASSERT_TRUE(f.waitFor([&] { return !f.alerts.empty(); }));
    EXPECT_EQ(f.alerts[0].alert.title, app::kMismatchTitle);
    EXPECT_EQ(f.alerts[0].alert.buttons, std::vector<std::string>{"Cancel"}); // no folder opener here
    // The message names where the actions should appear, taken from the fixture's hostPlace.
    EXPECT_NE(f.alerts[0].alert.message.find("the Scripts menu of Files"), std::string::npos);
}

TEST(QuickActionsSettingsPane, AFailingSwitchSaysItCouldNotConfirm)
{
    PaneFixture f;
    f.operations->statuses = sampleStatuses();
    // Every switch now fails, and the fake's statuses still show gif disabled.
    f.operations->switchResult = false;
    f.make();
    ASSERT_TRUE(f.showLoaded());
    const std::string id = "com.kestrova.app.action.gif";
    // gif starts unchecked, so the click asks for it to be turned on.
    f.pane->switchFor(id)->click();
    ASSERT_TRUE(f.waitFor([&] { return !f.alerts.empty(); }));
    EXPECT_EQ(f.alerts[0].alert.title, "Couldn't confirm in File Manager");
    // The reloaded status shows again, and the switch is usable.
    EXPECT_FALSE(f.pane->switchFor(id)->isChecked());
    EXPECT_TRUE(f.pane->switchFor(id)->isEnabled());
    EXPECT_TRUE(f.pane->inFlight().empty());
}

TEST(QuickActionsSettingsPane, TwoQuickSwitchesEachStayDisabledUntilTheirOwnOperationEnds)
{
    PaneFixture f;
    f.operations->statuses = sampleStatuses();
    // Both switch calls now block, so each ID stays in flight until it is released.
    f.operations->holdSwitches = true;
    f.make();
    ASSERT_TRUE(f.showLoaded());
    const std::string gif = "com.kestrova.app.action.gif";
    const std::string h264 = "com.kestrova.app.action.h264";
    f.pane->switchFor(gif)->click();
    f.pane->switchFor(h264)->click();
    EXPECT_FALSE(f.pane->switchFor(gif)->isEnabled());
    EXPECT_FALSE(f.pane->switchFor(h264)->isEnabled());
    // The two switches are tracked separately, and each one's row is disabled while its own call
    // is running.
    EXPECT_EQ(f.pane->inFlight(), (std::set<std::string>{gif, h264}));

    // The second one ends first: only its switch comes back.
    f.operations->release(h264);
    ASSERT_TRUE(f.waitFor([&] { return !f.pane->inFlight().contains(h264); }));
    EXPECT_TRUE(f.pane->switchFor(h264)->isEnabled());
    // gif's call is still blocked, so its switch stays disabled while h264's is already back.
    EXPECT_FALSE(f.pane->switchFor(gif)->isEnabled());

    f.operations->release(gif);
    ASSERT_TRUE(f.waitFor([&] { return f.pane->inFlight().empty(); }));
    EXPECT_TRUE(f.pane->switchFor(gif)->isEnabled());
    // switchResult is still true, so neither switch raised an alert.
    EXPECT_TRUE(f.alerts.empty());
}

} // namespace
} // namespace kestrova::test
