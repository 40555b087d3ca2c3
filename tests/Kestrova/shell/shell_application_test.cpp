/*
 * Tests for the shell's start-up parts: turning opened arguments into absolute paths, turning
 * SIGTERM into a Qt signal delivered on the GUI thread, and the placeholder main window's sizes,
 * title and menu actions. Window tests use the ShellTest fixture's preferences and screen, and
 * sizes follow uiScale as it changes.
 */
#include "Kestrova/shell/placeholder_main_window.h"
#include "Kestrova/shell/shell_application.h"
#include "Kestrova/shell/termination_signals.h"

#include "tests/Kestrova/shell/shell_fixture.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <csignal>

namespace kestrova::app {
namespace {

TEST(OpenedPaths, MadeAbsoluteAgainstTheWorkingFolder)
{
    // The empty argument is dropped, a relative path is joined to the working folder and
    // normalised ("../up/./c.mkv" becomes "/home/u/up/c.mkv"), and a leading dash is kept as part
    // of a name.
    const auto paths = openedPaths({"clip.mp4", "", "/videos/a b.mov", "../up/./c.mkv", "-not-an-option.mp4"},
                                   "/home/u/work");
    EXPECT_EQ(paths, (std::vector<std::filesystem::path>{"/home/u/work/clip.mp4", "/videos/a b.mov",
                                                         "/home/u/up/c.mkv", "/home/u/work/-not-an-option.mp4"}));
}

TEST(TerminationSignals, SigtermBecomesAnEventOfTheGuiThread)
{
    TerminationSignals watcher;
    ASSERT_TRUE(watcher.isInstalled());
    QSignalSpy requests(&watcher, &TerminationSignals::terminationRequested);
    ASSERT_EQ(std::raise(SIGTERM), 0); // would end the test binary without the handler
    // The signal is only emitted once the event loop runs, so right after raise nothing has been
    // received yet.
    EXPECT_EQ(requests.count(), 0);    // nothing runs inside the signal handler
    ASSERT_TRUE(requests.wait(5000));
    EXPECT_EQ(requests[0][0].toInt(), SIGTERM);
}

class MainWindowTest : public test::ShellTest {};

TEST_F(MainWindowTest, MinimumAndOpeningSizesFollowScaleAndScreen)
{
    // The minimum content size is 520 by 440 times the scale.
    EXPECT_EQ(PlaceholderMainWindow::minimumContentSize(1.0), QSize(520, 440));
    EXPECT_EQ(PlaceholderMainWindow::minimumContentSize(2.0), QSize(1040, 880));
    EXPECT_EQ(PlaceholderMainWindow::defaultWidth(1.0, 1920), 900);
    // At 2.0 the width would be 1800, but a screen 1600 wide limits it to 1568; without a screen
    // 1800 is kept.
    EXPECT_EQ(PlaceholderMainWindow::defaultWidth(2.0, 1600), 1568);
    EXPECT_EQ(PlaceholderMainWindow::defaultWidth(2.0, std::nullopt), 1800);

    screen.frame = QRect(0, 0, 1600, 1000);
    // An empty set of callbacks is enough for checking sizes and title.
    PlaceholderMainWindow window(preferences, screen, {});
    EXPECT_EQ(window.windowTitle(), "Kestrova");
    EXPECT_EQ(window.width(), 900);
    EXPECT_EQ(window.centralWidget()->minimumSize(), QSize(520, 440));
    preferences.set("uiScale", 2.0);
    // The central widget's minimum follows a later scale change without rebuilding the window.
    EXPECT_EQ(window.centralWidget()->minimumSize(), QSize(1040, 880));
}

TEST_F(MainWindowTest, MenusOpenSettingsAndQuit)
{
    int settings = 0;
    int quits = 0;
    // Each menu action calls the callback it was given exactly once when triggered.
    PlaceholderMainWindow window(preferences, screen,
                                 {.openSettings = [&] { ++settings; }, .quit = [&] { ++quits; }});
    auto* settingsAction = window.findChild<QAction*>("settingsAction");
    auto* quitAction = window.findChild<QAction*>("quitAction");
    ASSERT_NE(settingsAction, nullptr);
    ASSERT_NE(quitAction, nullptr);
    EXPECT_EQ(settingsAction->text(), QString::fromUtf8("Settings\u2026"));
    EXPECT_EQ(settingsAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_EQ(quitAction->text(), "Quit");
    EXPECT_EQ(quitAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    settingsAction->trigger();
    quitAction->trigger();
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(quits, 1);
}

} // namespace
} // namespace kestrova::app
