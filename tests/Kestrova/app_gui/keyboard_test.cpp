// The assembled application by keyboard at scale 1 and 2: in every window it builds Return
// presses the default button only (no button is auto-default, and a focused chip does not take
// it), and Escape answers the quit question as Keep Converting does.
#include "Kestrova/app/app_recording.h"
#include "Kestrova/app/kestrova_app.h"
#include "Kestrova/recording/panel/capture_panel.h"
#include "Kestrova/recording/panel/recording_panel_controller.h"
#include "Kestrova/app/queue_window_content.h"
#include "Kestrova/presets/settings/presets_settings_view.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/shell/content_view.h"
#include "Kestrova/shell/settings_view.h"

#include "tests/support/hidden_by_scrolling.h"
#include "tests/support/app_at_scale.h"
#include "tests/support/artifacts.h"
#include "tests/support/default_buttons.h"
#include "tests/support/temp_dir.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <fstream>

namespace kestrova::app {
namespace {

class AppKeyboardTest : public ::testing::TestWithParam<double> {
protected:
    KestrovaApp& start()
    {
        KestrovaApp::Options options =
            test::appOptionsAtScale(dir.path(), GetParam(), parts, [this] { app->openSettings(); });
        options.terminate = [this] { ++terminations; };
        app = std::make_unique<KestrovaApp>(std::move(options));
        // As main() does.
        app->addSettingsPane(presetsSettingsPane(app->presetStore(), app->preferences(), app->screen()));
        app->start({});
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app->mainWindow()));
        return *app;
    }

    QMessageBox* shownAlert()
    {
        QMessageBox* box = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (box = qobject_cast<QMessageBox*>(app->presenter().currentDialog())) && box->isVisible(); },
            5000));
        if (box) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(box));
        }
        return box;
    }

    // A clip dropped on the started app's window and queued; the window's view.
    ContentView* stageAClip()
    {
        const auto clip = dir / "staged.mp4";
        std::ofstream(clip).put('\0');
        auto* view = qobject_cast<ContentView*>(app->mainWindow()->content());
        if (!view)
            return nullptr;
        view->handleDroppedURLs({QUrl::fromLocalFile(QString::fromStdString(clip.string()))});
        EXPECT_TRUE(QTest::qWaitFor([&] { return !app->queue().items().empty(); }, 5000));
        return view;
    }

    // Where the window's keys go: its focused control, else the window itself.
    static QWidget* focusIn(QWidget* window) { return window->focusWidget() ? window->focusWidget() : window; }

    std::string suffix() const { return GetParam() == 1.0 ? "-1.0x" : "-2.0x"; }

    void waitingItem()
    {
        QueueItem waiting(std::filesystem::path(dir / "a.mov"), std::nullopt,
                          OutputDestination::Resolution{OutputDestination::SameFolder{}}, false);
        waiting.state.value = QueueItem::State::Waiting{};
        QueueModelTestPeer::appendItems(app->queue(), {waiting});
    }

    test::TempDir dir;
    QueueWindowParts parts; // outlives the app
    std::unique_ptr<KestrovaApp> app;
    int terminations = 0;
};

TEST_P(AppKeyboardTest, EveryWindowLeavesReturnToItsDefaultButtonOnly)
{
    KestrovaApp& a = start();
    ContentView* view = stageAClip();
    ASSERT_NE(view, nullptr);
    auto* convert = view->findChild<QPushButton*>(QStringLiteral("convertButton"));
    ASSERT_NE(convert, nullptr);
    a.queue().setSelectedActionID(ActionID::preset("mp4-h264"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return convert->isVisible(); }, 5000));
    EXPECT_EQ(test::defaultButtonProblems(a.mainWindow(), convert->text()), "");

    a.openSettings();
    auto* settings = qobject_cast<SettingsView*>(a.settingsWindow());
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    for (int i = 0; i < settings->tabs()->count(); ++i) {
        SCOPED_TRACE(settings->tabs()->tabText(i).toStdString());
        settings->tabs()->tabBar()->setCurrentIndex(i);
        QTest::qWait(50);
        EXPECT_EQ(test::defaultButtonProblems(settings, QString()), "");
    }
    settings->close();

    a.recording().showPanel();
    QWidget* panel = a.recording().controller().panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_EQ(test::defaultButtonProblems(panel, QString()), "");
    panel->close();

    // An outside request to convert, then the quit question.
    a.delegate().routeValidatedIntake(handoff::URLIntakeRequest{
        .files = {"/home/u/Videos/a.mov"},
        .candidatePaths = {"/home/u/Videos/a.mov"},
        .action = handoff::IntakeAction::convert("no-such-preset"),
        .token = std::nullopt});
    QMessageBox* box = shownAlert();
    ASSERT_NE(box, nullptr);
    // Nothing from outside starts by a reflex Return: Cancel is its default.
    EXPECT_EQ(test::defaultButtonProblems(box, QStringLiteral("Cancel")), "");
    QTest::keyClick(focusIn(box), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a.presenter().currentDialog(); }, 5000));

    waitingItem();
    a.quitController().requestQuit();
    box = shownAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(test::defaultButtonProblems(box, QStringLiteral("Keep Converting")), "");
    QTest::keyClick(focusIn(box), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a.presenter().currentDialog(); }, 5000));
}

// Escape answers the quit question as Keep Converting: nothing stops and the app stays; the
// question can be asked again, and Quit Anyway still quits.
TEST_P(AppKeyboardTest, EscapeKeepsConvertingWhenAskedToQuit)
{
    KestrovaApp& a = start();
    waitingItem();
    a.quitController().requestQuit();
    QMessageBox* box = shownAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Conversions in progress");
    const QString file = QString::fromStdString((test::artifacts() / ("quit-question" + suffix() + ".png")).string());
    EXPECT_TRUE(box->grab().save(file));
    QTest::keyClick(focusIn(box), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !a.presenter().currentDialog(); }, 5000)) << "Escape closes the question";
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(a.queue().items().size(), 1u);

    a.quitController().requestQuit();
    box = shownAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->defaultButton()->text(), "Keep Converting");
    QTest::keyClick(focusIn(box), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !a.presenter().currentDialog(); }, 5000)) << "Return keeps converting";
    EXPECT_EQ(terminations, 0);
}

// Return on a focused action chip chooses nothing, as the main window has no use for the key
// there; Space chooses it, as a click does.
TEST_P(AppKeyboardTest, ReturnOnAFocusedChipLeavesTheChoiceAlone)
{
    KestrovaApp& a = start();
    ContentView* view = stageAClip();
    ASSERT_NE(view, nullptr);
    a.queue().setSelectedActionID(ActionID::preset("mp4-h264"));
    a.mainWindow()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(a.mainWindow()));
    QPushButton* chip = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QPushButton* c : view->findChildren<QPushButton*>(QStringLiteral("actionChip")))
            if (!chip && c->isVisible() && c->isEnabled() && !c->isChecked())
                chip = c;
        return chip != nullptr;
    }, 5000));
    SCOPED_TRACE(chip->text().toStdString());
    chip->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), chip);
    const auto chosen = a.queue().selectedActionID();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(focusIn(a.mainWindow()), key);
        QApplication::processEvents();
        EXPECT_FALSE(chip->isChecked());
        EXPECT_TRUE(a.queue().selectedActionID() == chosen) << "the key chose the focused chip";
    }
    QTest::keyClick(focusIn(a.mainWindow()), Qt::Key_Space);
    EXPECT_TRUE(QTest::qWaitFor([&] { return chip->isChecked(); }, 5000)) << "Space chooses the chip";
    EXPECT_FALSE(a.queue().selectedActionID() == chosen);
}

// The Settings panes by Tab from the tab bar: no stop is a scroll area's bare frame (it shows
// nothing), and each stop Tab reaches is scrolled into view, also in a pane scrolled to its end.
TEST_P(AppKeyboardTest, SettingsTabStopsShowAndComeIntoView)
{
    KestrovaApp& a = start();
    a.openSettings();
    auto* settings = qobject_cast<SettingsView*>(a.settingsWindow());
    ASSERT_NE(settings, nullptr);
    settings->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    QTabBar* bar = settings->tabs()->tabBar();
    for (int i = 0; i < settings->tabs()->count(); ++i) {
        const std::string title = settings->tabs()->tabText(i).toStdString();
        SCOPED_TRACE(title);
        bar->setCurrentIndex(i);
        QTest::qWait(50);
        // Scrolled to the end first, as a user reading the pane leaves it.
        for (QScrollArea* area : settings->tabs()->currentWidget()->findChildren<QScrollArea*>())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        QApplication::processEvents();
        bar->setFocus(Qt::TabFocusReason);
        for (int stop = 0; stop < 60; ++stop) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            if (!focused || focused == bar || focused->window() != settings)
                break;
            SCOPED_TRACE(std::string(focused->metaObject()->className()) + " " + focused->objectName().toStdString()
                         + " \"" + focused->accessibleName().toStdString() + "\"");
            EXPECT_EQ(qobject_cast<QScrollArea*>(focused), nullptr) << "a stop that shows nothing";
            EXPECT_EQ(test::hiddenByScrolling(focused), "");
            if (stop == 0 && title == "Transcription") {
                EXPECT_TRUE(settings->grab().save(QString::fromStdString(
                    (test::artifacts() / ("settings-transcription-keyboard" + suffix() + ".png")).string())));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, AppKeyboardTest, ::testing::Values(1.0, 2.0));

} // namespace
} // namespace kestrova::app
