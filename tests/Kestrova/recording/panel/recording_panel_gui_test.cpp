// The recording panel on a real display (Xvfb) over the fake session: the controls each phase
// shows and enables, the buttons' calls, Escape, the questions, the tray icon, the panel's
// window hints, excluded windows, its width and place, the area selector, and screenshots.
#include "tests/Kestrova/recording/panel/fake_recording_session.h"
#include "tests/support/artifacts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include "Kestrova/recording/panel/capture_panel.h"
#include "Kestrova/recording/panel/recording_panel_controller.h"
#include "Kestrova/recording/panel/recording_preview_windows.h"
#include "Kestrova/recording/panel/recording_status_item.h"
#include "Kestrova/recording/panel/x11_panel_state.h"
#include "Kestrova/recording/recording_texts.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/main_executor.h"
#include "Kestrova/kit/ui_colors.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <set>

namespace kestrova::test {
namespace {

using app::RecordingConfirmation;
using app::RecordingPhase;

// Stands in for the preview windows: it owns one plain widget, counts close calls, and for each
// closeIfStale call records only the takeActive flag, ignoring the path, so tests can check what
// the controller asked of the preview.
class FakePreview final : public app::RecordingPreviewWindows {
public:
    FakePreview() { window_.setWindowTitle(QStringLiteral("preview")); }
    // The override is const but must hand out a mutable pointer, so the const is cast away. The
    // widget is a member, so the pointer stays valid for as long as the fixture lives.
    QWidget* window() const override { return const_cast<QWidget*>(&window_); }
    void close() override
    {
        // LoweredForAPromptAndRaisedWhenATakeRuns expects exactly one close after
        // lowerForSystemPermission, so every call must count, even when the window is already
        // hidden.
        ++closes;
        window_.hide();
    }
    void closeIfStale(const std::optional<std::filesystem::path>&, bool takeActive) override
    {
        // TrayIconFollowsTheTake reads the last entry and expects false once the take is saved.
        staleChecks.push_back(takeActive);
    }
    QWidget window_;
    int closes = 0;
    std::vector<bool> staleChecks;
};

// Holds every dependency of the controller by value, and builds the controller only in make().
// Each test can therefore shape the session, screens, displays and preferences first. Members
// initialise in declaration order, so dir must come before store and store before preferences.
// controller is declared last, so it is destroyed first, before the session and preview it refers
// to.
class RecordingPanelTest : public ::testing::Test {
protected:
    TempDir dir;
    presets::Preferences store{dir / "preferences.json"};
    app::LivePreferences preferences{store};
    FakeRecordingSession session;
    // settle() drains this executor, so work the controller posts here reaches the widgets only
    // when a test settles.
    std::shared_ptr<app::ManualExecutor> executor = std::make_shared<app::ManualExecutor>();
    FakePreview preview;
    // Widths the panel is told about. The lambda in make() reads this member on every call, so a
    // test can replace it and then call screensChanged.
    std::vector<double> screens{1440};
    // Display 1 has a 1280x800 frame. An id missing from this map makes displayFrame return
    // nullopt, which the area selector test uses to trigger the display-gone rejection.
    std::map<std::uint32_t, QRect> displays{{1, QRect(0, 0, 1280, 800)}};
    // Each time the panel builds an area view, its callbacks are kept here so a test can call
    // onChoose as if the user had drawn a rectangle.
    std::vector<app::RecordingAreaViewCallbacks> areaViews;
    std::unique_ptr<app::RecordingPanelController> controller;

    // Wires the services with lambdas that capture this, then shows the panel over the session.
    // ASSERT_TRUE inside this void helper returns only from make(), so callers rely on gtest
    // marking the test failed.
    void make()
    {
        app::RecordingPanelServices services{
            .preferences = &preferences,
            .executor = executor,
            .screenWidths = [this] { return screens; },
            .preview = &preview,
            .displayFrame = [this](std::uint32_t id) -> std::optional<QRect> {
                auto found = displays.find(id);
                // An unknown id gives nullopt; a known id gives a copy of its frame.
                return found == displays.end() ? std::nullopt : std::optional(found->second);
            },
            .areaView =
                [this](QWidget* parent, app::RecordingSize, app::RecordingRect, app::RecordingAreaViewCallbacks callbacks) {
                    areaViews.push_back(std::move(callbacks));
                    return new QWidget(parent);
                },
        };
        controller = std::make_unique<app::RecordingPanelController>(std::move(services));
        controller->show(session);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel()));
    }
    QWidget* panel() const { return controller->panel(); }
    // Runs the work queued on the executor first, then pending Qt events, so that after one call a
    // session change shows in the widgets.
    void settle()
    {
        executor->drain();
        QApplication::processEvents();
    }
    template <typename T = QWidget>
    T* find(const char* name) const
    {
        // findChild searches every descendant of the panel by object name and yields nullptr when
        // none matches or the type differs. shown() and enabled() turn that nullptr into false.
        return panel()->findChild<T*>(QString::fromLatin1(name));
    }
    bool shown(const char* name) const
    {
        QWidget* widget = find(name);
        // isVisibleTo(panel()) judges the widget against the panel rather than the screen, so a
        // control counts as shown even while the panel window itself is hidden.
        return widget && widget->isVisibleTo(panel());
    }
    bool enabled(const char* name) const
    {
        QWidget* widget = find(name);
        return widget && widget->isEnabled();
    }
    void setPhase(RecordingPhase phase)
    {
        session.change([&](auto& s) { s.phase = phase; });
        settle();
    }
    // A key shortcut clicks its button once the press has shown, a moment later.
    bool settledUntil(const std::function<bool()>& done)
    {
        // Settles before each check, so the shortcut's delayed click and the session change it
        // causes are both seen before the condition is tested.
        return waitUntil([&] {
            settle();
            return done();
        });
    }
    // Key clicks need the panel active. If the window manager does not activate it within 2000 ms,
    // Qt's active window is set directly so the keys still reach the panel.
    void activate()
    {
        panel()->activateWindow();
        if (!QTest::qWaitForWindowActive(panel(), 2000))
            QApplication::setActiveWindow(panel());
    }
    void screenshot(const std::string& name)
    {
        // A row shown or hidden relays the toolbar first and then the panel around it.
        for (int pass = 0; pass < 4; ++pass)
            QApplication::processEvents();
        // For example, name "idle_1.0" is saved as recording_toolbar_idle_1.0.png in the artifacts
        // directory.
        const QString file = QString::fromStdString((artifacts() / ("recording_toolbar_" + name + ".png")).string());
        EXPECT_TRUE(panel()->grab().save(file)) << file.toStdString();
    }
    // Gives the session a chosen display source. Without a target, start stays disabled, as
    // ButtonsCallTheSessionAndChangeNothingThemselves checks first.
    void chooseDisplay()
    {
        session.change([](auto& s) {
            s.target = app::RecordingTarget{.mode = app::RecordingMode::display, .displayID = 1, .title = "Display 1"};
            s.content = app::RecordingShareableContent{.displays = {{1, {1280, 800}}}};
        });
    }
};

// The index of each name here is the index of its character in PhaseControls::controls.
constexpr const char* kControls[] = {"recording.start", "recording.countdown.cancel", "recording.resume",
                                     "recording.pause", "recording.stop"};

struct PhaseControls {
    RecordingPhase phase;
    // Separates the failed row whose stop can still be retried from a plain failure.
    bool needsStopRetry;
    // nullptr means that row is checked but not photographed.
    const char* screenshot;
    // Shown and enabled, in the order of kControls; '-' hidden, 'o' shown but disabled, 'x' enabled.
    const char* controls;
};

// Reading a row: recording "---xx" hides start, cancel and resume and enables pause and stop. The
// failed row with a retry, "---ox", shows pause disabled and leaves stop enabled so the save can
// be tried again.
constexpr PhaseControls kPhaseControls[] = {
    {RecordingPhase::idle, false, "idle", "x----"},
    {RecordingPhase::selecting, false, nullptr, "o----"},
    {RecordingPhase::countdown, false, "countdown", "-x---"},
    {RecordingPhase::starting, false, nullptr, "---ox"},
    {RecordingPhase::recording, false, "recording", "---xx"},
    {RecordingPhase::pausing, false, nullptr, "---ox"},
    {RecordingPhase::paused, false, "paused", "--x-x"},
    {RecordingPhase::resuming, false, nullptr, "---ox"},
    {RecordingPhase::finishing, false, nullptr, "---oo"},
    {RecordingPhase::saved, false, "saved", "x----"},
    {RecordingPhase::failed, false, "failed", "x----"},
    {RecordingPhase::failed, true, nullptr, "---ox"},
};

// Runs the phase table once for each uiScale value given at instantiation.
class RecordingPanelScaleTest : public RecordingPanelTest, public ::testing::WithParamInterface<double> {};

TEST_P(RecordingPanelScaleTest, ControlsOfEachPhaseWithScreenshots)
{
    const double scale = GetParam();
    ASSERT_TRUE(preferences.set("uiScale", scale));
    chooseDisplay();
    session.change([](auto& s) {
        s.elapsed = 65;
        s.countdownRemaining = 3;
    });
    make();
    // The toolbar scales its 520 width: 1.0 gives 520 and 2.0 gives 1040, truncated to an int.
    EXPECT_EQ(controller->toolbar()->width(), static_cast<int>(520 * scale));

    // Only 1.0 and 2.0 are instantiated, so any scale other than 1.0 is named "_2.0".
    const std::string suffix = scale == 1.0 ? "_1.0" : "_2.0";
    for (const PhaseControls& c : kPhaseControls) {
        SCOPED_TRACE(std::string(app::rawValue(c.phase)) + (c.needsStopRetry ? " retry" : ""));
        session.change([&](auto& s) {
            s.phase = c.phase;
            s.needsStopRetry = c.needsStopRetry;
            // Only the plain failed row carries an error message, so its status pill and
            // screenshot show the failure text. The retry row and all other rows clear it.
            s.errorMessage = c.phase == RecordingPhase::failed && !c.needsStopRetry
                                 ? std::optional<std::string>("The selected source is no longer available. Choose it "
                                                              "again before recording.")
                                 : std::nullopt;
        });
        settle();
        for (std::size_t i = 0; i < std::size(kControls); ++i) {
            SCOPED_TRACE(kControls[i]);
            const char expected = c.controls[i];
            // Hidden controls are checked only for visibility; enabled state is asserted just for
            // shown ones, since the table gives no enabled state for '-'.
            EXPECT_EQ(shown(kControls[i]), expected != '-');
            if (expected != '-') {
                EXPECT_EQ(enabled(kControls[i]), expected == 'x');
            }
        }
        // The elapsed label is expected exactly when start is hidden, that is, in every row whose
        // first character is '-'.
        EXPECT_EQ(shown("recording.elapsed"), std::string_view(c.controls).substr(0, 1) == "-");
        // The pill must show the same text the session reports, in every phase.
        EXPECT_EQ(find<QLabel>("recording.status")->text().toStdString(), session.statusText());
        if (c.screenshot)
            screenshot(c.screenshot + suffix);
    }

    // The confirmation block is photographed once the loop ends, from a recording phase where
    // restart is offered.
    setPhase(RecordingPhase::recording);
    find<QPushButton>("recording.restart")->click();
    settle();
    ASSERT_TRUE(shown("recording.confirmation"));
    screenshot("confirmation" + suffix);
}

INSTANTIATE_TEST_SUITE_P(Scales, RecordingPanelScaleTest, ::testing::Values(1.0, 2.0));

TEST_F(RecordingPanelTest, ButtonsCallTheSessionAndChangeNothingThemselves)
{
    make();
    EXPECT_FALSE(enabled("recording.start")) << "no source chosen";
    chooseDisplay();
    settle();
    find<QPushButton>("recording.start")->click();
    settle();
    // One click gives exactly one start, and the elapsed label then doubles as the countdown,
    // showing the remaining seconds and a spoken description.
    EXPECT_EQ(session.starts, 1);
    EXPECT_EQ(find<QLabel>("recording.elapsed")->text(), QStringLiteral("3"));
    EXPECT_EQ(find<QLabel>("recording.elapsed")->accessibleDescription(), QStringLiteral("3 seconds until recording"));
    find<QPushButton>("recording.countdown.cancel")->click();
    settle();
    EXPECT_EQ(session.resets, 1);
    EXPECT_EQ(session.state().phase, RecordingPhase::idle);

    setPhase(RecordingPhase::recording);
    find<QPushButton>("recording.pause")->click();
    // Counted before settle(): the click calls the session directly. Only the widget changes wait
    // for the session's update.
    EXPECT_EQ(session.pauses, 1);
    settle();
    ASSERT_TRUE(shown("recording.resume"));
    find<QPushButton>("recording.resume")->click();
    EXPECT_EQ(session.resumes, 1);
    settle();
    find<QPushButton>("recording.stop")->click();
    EXPECT_EQ(session.stops, 1);
    settle();
    // The finishing phase comes from the session's stop. The panel then disables stop, matching
    // the "---oo" row.
    EXPECT_EQ(session.state().phase, RecordingPhase::finishing);
    EXPECT_FALSE(enabled("recording.stop"));
}

TEST_F(RecordingPanelTest, MicrophoneWaitReadsPermission)
{
    chooseDisplay();
    make();
    session.change([](auto& s) {
        s.phase = RecordingPhase::countdown;
        s.waitingForMicrophonePermission = true;
    });
    settle();
    // While the microphone prompt waits, the countdown digits give way to a word, and cancel reads
    // as cancelling setup.
    EXPECT_EQ(find<QLabel>("recording.elapsed")->text(), QStringLiteral("Permission"));
    EXPECT_EQ(find<QLabel>("recording.elapsed")->accessibleDescription(),
              QStringLiteral("Waiting for microphone permission. Recording has not started."));
    EXPECT_EQ(find<QPushButton>("recording.countdown.cancel")->text(), QStringLiteral("Cancel recording setup"));
}

TEST_F(RecordingPanelTest, EscapeCancelsTheCountdownUnlessAQuestionIsShown)
{
    chooseDisplay();
    make();
    activate();
    session.start();
    settle();
    QTest::keyClick(panel(), Qt::Key_Escape);
    // The first Escape, with no question shown, resets the countdown once and returns to idle.
    EXPECT_TRUE(settledUntil([&] { return session.resets == 1; }));
    EXPECT_EQ(session.state().phase, RecordingPhase::idle);

    session.start();
    session.change([](auto& s) { s.confirmation = RecordingConfirmation::restart; });
    settle();
    QTest::keyClick(panel(), Qt::Key_Escape);
    EXPECT_TRUE(settledUntil([&] { return !session.state().confirmation.has_value(); }));
    // With a restart question shown, Escape only dismisses the question: no second reset, and the
    // countdown carries on.
    EXPECT_EQ(session.resets, 1) << "Escape answered the question instead";
    EXPECT_FALSE(session.state().confirmation.has_value());
    EXPECT_EQ(session.state().phase, RecordingPhase::countdown);
}

TEST_F(RecordingPanelTest, EscapeKeepsRecordingWhenQuitting)
{
    chooseDisplay();
    make();
    setPhase(RecordingPhase::recording);
    std::optional<bool> reply;
    // The reply stays empty until the panel answers the quit question, so has_value() tells
    // whether Escape answered at all.
    session.requestQuit([&](bool quit) { reply = quit; });
    settle();
    ASSERT_TRUE(shown("recording.confirmation"));
    EXPECT_EQ(find<QPushButton>("recording.confirmation.cancel")->text(), QStringLiteral("Keep Recording"));
    EXPECT_EQ(find<QPushButton>("recording.confirmation.accept")->text(), QStringLiteral("Stop, Save and Quit"));
    screenshot("quit_confirmation_1.0");

    // The toolbar asks nothing of its own while the quit question waits.
    EXPECT_FALSE(enabled("recording.discard"));
    EXPECT_FALSE(enabled("recording.restart"));

    activate();
    QTest::keyClick(panel(), Qt::Key_Escape);
    EXPECT_TRUE(settledUntil([&] { return reply.has_value(); }));
    // Escape chooses the cancel side of the quit question, so the take keeps recording and the
    // block closes.
    EXPECT_EQ(reply, false);
    EXPECT_FALSE(session.state().confirmation.has_value());
    EXPECT_EQ(session.state().phase, RecordingPhase::recording);
    EXPECT_FALSE(shown("recording.confirmation"));
}

TEST_F(RecordingPanelTest, QuestionsShowTheirTextsAndAcceptOnce)
{
    chooseDisplay();
    make();
    setPhase(RecordingPhase::paused);
    // A guide is shown first to check that opening a question hides it.
    session.change([](auto& s) { s.showingGuide = true; });
    struct Case {
        const char* button;
        RecordingConfirmation kind;
        const char* title;
        const char* accept;
        bool destructive;
    };
    const Case cases[] = {
        {"recording.restart", RecordingConfirmation::restart, "Save this take and start again?", "Save and restart",
         false},
        {"recording.discard", RecordingConfirmation::discard, "Move this take to Trash?", "Move to Trash", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        find<QPushButton>(c.button)->click();
        settle();
        EXPECT_EQ(session.state().confirmation, c.kind);
        EXPECT_FALSE(session.state().showingGuide);
        EXPECT_EQ(find<QLabel>("recording.confirmation.title")->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(find<QPushButton>("recording.confirmation.cancel")->text(), QStringLiteral("Cancel"));
        auto* accept = find<QPushButton>("recording.confirmation.accept");
        EXPECT_EQ(accept->text(), QString::fromUtf8(c.accept));
        // Only discard is marked destructive, which the accept button carries as a dynamic
        // property.
        EXPECT_EQ(accept->property("destructive").toBool(), c.destructive);
        EXPECT_FALSE(enabled("recording.guide"));
        EXPECT_FALSE(enabled("recording.restart"));
        EXPECT_FALSE(enabled("recording.discard"));

        const std::size_t before = session.confirmed.size();
        accept->click();
        accept->click(); // the block is gone after the first; a late click finds nothing
        settle();
        // Two clicks still record exactly one confirmation, of the kind that was asked.
        EXPECT_EQ(session.confirmed.size(), before + 1);
        EXPECT_EQ(session.confirmed.back(), c.kind);
        EXPECT_FALSE(shown("recording.confirmation"));
        EXPECT_TRUE(enabled("recording.restart"));
    }
}

TEST_F(RecordingPanelTest, TrayIconFollowsTheTake)
{
    chooseDisplay();
    make();
    settle();
    // No tray item exists until a take runs.
    EXPECT_EQ(controller->statusItem(), nullptr);
    session.change([](auto& s) {
        s.phase = RecordingPhase::recording;
        s.elapsed = 65.4;
    });
    settle();
    app::RecordingStatusItem* item = controller->statusItem();
    ASSERT_NE(item, nullptr);
    // An elapsed time of 65.4 s shows as 00:01:05, with the fraction dropped.
    EXPECT_EQ(item->title(), QStringLiteral("\u25C9 00:01:05"));
    EXPECT_EQ(item->accessibleName(), QStringLiteral("Kestrova recording: Recording"));
    EXPECT_TRUE(item->stopAction()->isEnabled());
    EXPECT_EQ(item->showControlsAction()->text(), QStringLiteral("Show recording controls"));
    EXPECT_EQ(item->stopAction()->text(), QStringLiteral("Stop recording"));

    item->stopAction()->trigger();
    settle();
    EXPECT_EQ(session.stops, 1);
    EXPECT_EQ(session.state().phase, RecordingPhase::finishing);
    ASSERT_NE(controller->statusItem(), nullptr);
    // During finishing the item stays, but its stop action is disabled like the panel's stop,
    // until needsStopRetry enables it again.
    EXPECT_FALSE(controller->statusItem()->stopAction()->isEnabled());

    session.change([](auto& s) { s.needsStopRetry = true; });
    settle();
    EXPECT_TRUE(controller->statusItem()->stopAction()->isEnabled()) << "a save to retry";

    session.change([](auto& s) {
        s.needsStopRetry = false;
        s.phase = RecordingPhase::saved;
    });
    settle();
    // A saved take removes the item, and the controller asks the preview to close stale windows
    // with takeActive false.
    EXPECT_EQ(controller->statusItem(), nullptr);
    EXPECT_FALSE(preview.staleChecks.empty());
    EXPECT_FALSE(preview.staleChecks.back());
}

TEST_F(RecordingPanelTest, PanelFloatsOnEveryDesktopAndCloseOnlyHidesIt)
{
    make();
    const WId id = panel()->winId();
    const auto states = app::x11WindowStates(id);
    EXPECT_NE(std::ranges::find(states, "_NET_WM_STATE_ABOVE"), states.end());
    EXPECT_NE(std::ranges::find(states, "_NET_WM_STATE_STICKY"), states.end());
    // 0xFFFFFFFF is the EWMH desktop value that places a window on all desktops.
    EXPECT_EQ(app::x11WindowDesktop(id), 0xFFFFFFFFu);
    EXPECT_EQ(panel()->windowTitle(), QStringLiteral("Kestrova Screen Recording"));
    EXPECT_EQ(controller->panelLevel(), app::RecordingPanelLevel::floating);

    panel()->move(panel()->pos() + QPoint(40, 30));
    // The move is applied by the window manager later, so the test waits until the position has
    // changed before recording it.
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return panel()->pos().x() > 0;
    }));
    const QPoint moved = panel()->pos();
    // close() returning false means the close was refused. The panel only hides, and showControls
    // brings it back at the recorded position.
    EXPECT_FALSE(panel()->close());
    EXPECT_FALSE(panel()->isVisible());
    controller->showControls();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel()));
    EXPECT_EQ(panel()->pos(), moved) << "shown again where it was, not centred";
}

// Screen readers list the floating panel among the app's windows by its title, not as a pane.
TEST_F(RecordingPanelTest, PanelReadsAsAWindow)
{
    make();
    // The accessible interface is queried on the panel itself, so role and name come from the
    // top-level window.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(panel());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Window);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Kestrova Screen Recording"));
}

TEST_F(RecordingPanelTest, LoweredForAPromptAndRaisedWhenATakeRuns)
{
    chooseDisplay();
    make();
    preview.window_.show();
    // Lowering for a system prompt also closes the preview once.
    controller->lowerForSystemPermission();
    EXPECT_EQ(controller->panelLevel(), app::RecordingPanelLevel::normal);
    EXPECT_EQ(preview.closes, 1);

    session.change([](auto& s) {
        s.phase = RecordingPhase::countdown;
        s.waitingForMicrophonePermission = true;
    });
    settle();
    // The level stays normal while the microphone prompt waits, even though a countdown is
    // running. It floats again only once the wait ends.
    EXPECT_EQ(controller->panelLevel(), app::RecordingPanelLevel::normal) << "the microphone prompt is up";
    session.change([](auto& s) { s.waitingForMicrophonePermission = false; });
    settle();
    EXPECT_EQ(controller->panelLevel(), app::RecordingPanelLevel::floating);

    session.change([](auto& s) { s.phase = RecordingPhase::idle; });
    settle();
    controller->lowerForSystemPermission();
    session.change([](auto& s) { s.errorMessage = "x"; });
    settle();
    // After lowering with no take, an unrelated session change does not raise the panel.
    EXPECT_EQ(controller->panelLevel(), app::RecordingPanelLevel::normal) << "no take: stays lowered";
}

TEST_F(RecordingPanelTest, ExcludedWindowsAreThePanelItsDialogsAndThePreview)
{
    make();
    // The controller installs this function in the session on show. It is empty before, and after
    // the controller goes, as the last test checks.
    ASSERT_TRUE(session.excludedWindowIDs);
    auto* dialog = new QDialog(panel());
    dialog->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    preview.window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview.window_));

    const auto ids = session.excludedWindowIDs();
    // Window ids are narrowed to 32 bits, the size of an X11 window id.
    EXPECT_TRUE(ids.contains(static_cast<std::uint32_t>(panel()->winId())));
    EXPECT_TRUE(ids.contains(static_cast<std::uint32_t>(dialog->winId())));
    EXPECT_TRUE(ids.contains(static_cast<std::uint32_t>(preview.window_.winId())));
    // Exactly the panel, its open dialog and the visible preview are excluded, with nothing else.
    EXPECT_EQ(ids.size(), 3u);

    controller->openAreaSelector({.mode = app::RecordingMode::area, .displayID = 1, .title = "Area"}, session);
    ASSERT_NE(controller->areaPanel(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->areaPanel()));
    // An area panel, once open, joins the excluded set.
    EXPECT_TRUE(session.excludedWindowIDs().contains(static_cast<std::uint32_t>(controller->areaPanel()->winId())));
    // The dialog is a child of the panel, so rejecting it is enough; the panel owns its deletion.
    dialog->reject();
}

TEST_F(RecordingPanelTest, AreaSelectorOpensOnTheDisplayAndHandsBackTheArea)
{
    make();
    const app::RecordingTarget target{.mode = app::RecordingMode::area, .displayID = 1, .title = "Display 1"};
    controller->openAreaSelector(target, session);
    QPointer<app::CapturePanel> first = controller->areaPanel();
    ASSERT_TRUE(first);
    // The area panel covers the display's frame from the displays map.
    EXPECT_EQ(first->geometry(), QRect(0, 0, 1280, 800));
    controller->openAreaSelector(target, session);
    // The QPointer becomes null once the first panel is destroyed. Events are processed first so
    // that a deferred deletion can run.
    QApplication::processEvents();
    EXPECT_FALSE(first) << "opening again replaces the first panel";
    ASSERT_EQ(areaViews.size(), 2u);

    // The last view's callback stands in for the user's drawing. The session receives the
    // rectangle with the target's title, and the area panel closes.
    areaViews.back().onChoose({10, 20, 300, 200});
    settle();
    ASSERT_TRUE(session.selected.has_value());
    EXPECT_EQ(session.selected->area, (app::RecordingRect{10, 20, 300, 200}));
    EXPECT_EQ(session.selected->title, "Display 1");
    EXPECT_EQ(controller->areaPanel(), nullptr);

    // Display 9 has no frame, so no panel opens and the session gets exactly one rejection, with
    // the display-gone message.
    controller->openAreaSelector({.mode = app::RecordingMode::area, .displayID = 9, .title = "Gone"}, session);
    EXPECT_EQ(controller->areaPanel(), nullptr);
    ASSERT_EQ(session.rejections.size(), 1u);
    EXPECT_EQ(session.rejections.front(), app::kDisplayGoneMessage);

    session.change([](auto& s) { s.confirmation = RecordingConfirmation::discard; });
    // A pending discard question blocks the selector from opening.
    controller->openAreaSelector(target, session);
    EXPECT_EQ(controller->areaPanel(), nullptr) << "nothing opens while a question waits";
}

TEST_F(RecordingPanelTest, WidthFollowsTheNarrowestScreenAndTheLayoutInForce)
{
    ASSERT_TRUE(preferences.set("uiScale", 2.0));
    screens = {1440, 1024};
    make();
    // At scale 2.0 the toolbar asks for 1040, which does not fit the narrowest screen, 1024, so it
    // gets 976, which is 48 below that width. The panel takes the same width.
    EXPECT_EQ(controller->toolbar()->toolbarWidth(), 976);
    EXPECT_EQ(panel()->width(), 976);
    screens = {1440};
    // The screens lambda reads the member afresh, so after this notice only the 1440 screen counts
    // and the full 1040 fits.
    controller->toolbar()->screensChanged();
    EXPECT_EQ(controller->toolbar()->toolbarWidth(), 1040);
    ASSERT_TRUE(preferences.set("uiScale", 1.0));
    QApplication::processEvents();
    // The preference change is picked up live after the event loop runs, with no further call.
    EXPECT_EQ(controller->toolbar()->toolbarWidth(), 520);

    // A layout chosen during a take waits for its end.
    session.change([](auto& s) {
        s.phase = RecordingPhase::recording;
        // The take's preferences are copied before the layout changes, so the compact layout
        // chosen mid-take is held back. The width stays 520 and a pending notice shows.
        s.activePreferences = s.preferences;
        s.preferences.layout = app::RecordingToolbarLayout::compact;
    });
    settle();
    EXPECT_EQ(controller->toolbar()->width(), 520);
    EXPECT_TRUE(shown("recording.layout.pending"));
    session.change([](auto& s) {
        s.phase = RecordingPhase::saved;
        // Ending the take and clearing activePreferences applies compact, which is 620 at scale
        // 1.0.
        s.activePreferences.reset();
    });
    settle();
    EXPECT_EQ(controller->toolbar()->width(), 620);
    EXPECT_FALSE(shown("recording.layout.pending"));
}

TEST_F(RecordingPanelTest, AGrowingPanelIsKeptInsideTheScreen)
{
    make();
    const QRect visible = panel()->screen()->availableGeometry();
    // Places the panel 200 px from the right edge, so any layout at least 620 wide would cross it.
    panel()->move(visible.right() - 200, visible.top() + 50);
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return panel()->pos().x() == visible.right() - 200;
    }));
    // A wider layout grows the panel past the right edge; it comes back inside.
    session.change([](auto& s) { s.preferences.layout = app::RecordingToolbarLayout::compact; });
    ASSERT_TRUE(waitUntil([&] {
        settle();
        const QRect frame = panel()->frameGeometry();
        // The wait passes only when the frame has both grown to the compact width and moved back
        // inside the available area.
        return frame.width() >= 620 && frame.right() <= visible.right();
    })) << panel()->frameGeometry().x() << " " << panel()->frameGeometry().width();
}

TEST_F(RecordingPanelTest, StatusAndSummariesAreNamedForAssistiveTechnology)
{
    chooseDisplay();
    make();
    setPhase(RecordingPhase::recording);
    auto* pill = find<QLabel>("recording.status");
    EXPECT_EQ(pill->accessibleName(), QStringLiteral("Recording status"));
    EXPECT_EQ(pill->accessibleDescription(), QStringLiteral("Recording"));
    auto* source = find<QLabel>("recording.source.summary");
    EXPECT_EQ(source->accessibleName(), QStringLiteral("Selected capture source"));
    EXPECT_EQ(source->accessibleDescription(), QStringLiteral("Display 1"));
    EXPECT_EQ(find<QLabel>("recording.audio.summary")->accessibleName(), QStringLiteral("Recording audio"));
    EXPECT_EQ(find<QLabel>("recording.elapsed")->accessibleName(), QStringLiteral("Recorded time"));
    EXPECT_EQ(find<QPushButton>("recording.pause")->accessibleName(), QStringLiteral("Pause recording"));
    EXPECT_EQ(find<QPushButton>("recording.stop")->accessibleName(), QStringLiteral("Stop recording"));
    auto* guide = find<QToolButton>("recording.guide");
    // The guide button stays disabled but keeps a tooltip.
    EXPECT_FALSE(guide->isEnabled()) << "no guide in this build";
    EXPECT_FALSE(guide->toolTip().isEmpty());
}

// Whether most of a button's face is drawn in the prominent red.
bool drawnRed(QWidget* button)
{
    // Counts pixels whose red channel exceeds both green and blue by more than 60; each comparison
    // adds 0 or 1. The result is true when over a third of the face is reddish. For example, a
    // 100x30 face needs more than 1000 such pixels.
    const QImage face = button->grab().toImage();
    int red = 0;
    for (int y = 0; y < face.height(); ++y) {
        for (int x = 0; x < face.width(); ++x) {
            const QColor pixel = face.pixelColor(x, y);
            red += pixel.red() > pixel.green() + 60 && pixel.red() > pixel.blue() + 60;
        }
    }
    return red * 3 > face.width() * face.height();
}

// While a stop waits for a capture that failed, the pill says the take needs attention, in the
// failed colour; a take being saved still reads as saving, in grey. Stop, disabled while a stop
// waits, is not drawn as ready to press.
TEST_F(RecordingPanelTest, WhileAStopWaitsThePillAndStopShowWhatTheTakeCanStillDo)
{
    chooseDisplay();
    make();
    struct Case {
        const char* name;
        RecordingPhase phase;
        bool captureFailed;
        const char* status;
        app::UiColor tint;
        bool stopEnabled;
        const char* screenshot;
    };
    const Case cases[] = {
        {"recording", RecordingPhase::recording, false, "Recording", app::UiColor::red, true, nullptr},
        {"saving", RecordingPhase::finishing, false, "Saving recording", app::UiColor::secondary, false, "finishing_1.0"},
        {"capture failed", RecordingPhase::finishing, true, "Recording needs attention", app::UiColor::orange, false,
         "finishing_capture_failed_1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session.change([&](auto& s) {
            s.phase = c.phase;
            s.captureFailed = c.captureFailed;
            s.elapsed = 8;
            // Both finishing rows carry the same error message, so only captureFailed decides
            // between "Saving recording" and "needs attention".
            if (c.phase == RecordingPhase::finishing)
                s.errorMessage = "Recording stopped because the encoder could not keep up. Captured parts have been kept.";
        });
        settle();
        auto* pill = find<QLabel>("recording.status");
        EXPECT_EQ(pill->text(), QString::fromLatin1(c.status));
        EXPECT_EQ(pill->accessibleDescription(), QString::fromLatin1(c.status));
        // The tint is resolved against the toolbar's palette, so the expected rgba values follow
        // whatever palette the test runs with. The pill's stylesheet must contain them at 0.09
        // alpha.
        const QColor tint = app::uiColor(c.tint, controller->toolbar()->palette());
        EXPECT_TRUE(pill->styleSheet().contains(
            QStringLiteral("rgba(%1, %2, %3, 0.09)").arg(tint.red()).arg(tint.green()).arg(tint.blue())))
            << pill->styleSheet().toStdString();
        EXPECT_EQ(session.statusText(), c.status);
        ASSERT_TRUE(shown("recording.stop"));
        EXPECT_EQ(enabled("recording.stop"), c.stopEnabled);
        // Stop is drawn mostly red exactly when it is enabled.
        EXPECT_EQ(drawnRed(find("recording.stop")), c.stopEnabled);
        if (c.screenshot)
            screenshot(c.screenshot);
    }
}

TEST_F(RecordingPanelTest, ANewlySavedRecordingClearsTheHandoffNotice)
{
    make();
    session.change([](auto& s) {
        s.phase = RecordingPhase::saved;
        s.savedURL = "/videos/first.mp4";
    });
    settle();
    // The notice is set after the first save, so that save's URL does not count as new.
    controller->toolbar()->setHandoffNotice("Added to the queue.");
    EXPECT_TRUE(shown("recording.handoff.notice"));
    session.change([](auto& s) { s.errorMessage = "Unrelated."; });
    settle();
    // An error change leaves the notice, while a different savedURL clears it.
    EXPECT_TRUE(shown("recording.handoff.notice")) << "only a new recording clears it";
    session.change([](auto& s) { s.savedURL = "/videos/second.mp4"; });
    settle();
    EXPECT_FALSE(shown("recording.handoff.notice"));
}

TEST_F(RecordingPanelTest, TabReachesEveryControl)
{
    chooseDisplay();
    make();
    activate();
    auto reached = [&] {
        std::set<QString> names;
        // Presses Tab 20 times from the focused widget, or from the panel when nothing has focus,
        // and collects the name of each widget that takes focus.
        for (int press = 0; press < 20; ++press) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : panel(), Qt::Key_Tab);
            if (QWidget* focus = QApplication::focusWidget())
                names.insert(focus->objectName());
        }
        return names;
    };
    EXPECT_TRUE(reached().contains(QStringLiteral("recording.start")));
    // The same walk during a take must reach the recording controls, not just start.
    setPhase(RecordingPhase::recording);
    const auto names = reached();
    for (const char* name : {"recording.pause", "recording.stop", "recording.restart", "recording.discard"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(name))) << name;
}

TEST_F(RecordingPanelTest, ObserverLeavesWithTheController)
{
    make();
    EXPECT_EQ(session.observerCount(), 2u); // the toolbar's and the controller's
    controller.reset();
    // Destroying the controller removes both observers and clears the excluded-window function it
    // installed.
    EXPECT_EQ(session.observerCount(), 0u);
    EXPECT_TRUE(session.excludedWindowIDs == nullptr);
}

} // namespace
} // namespace kestrova::test
