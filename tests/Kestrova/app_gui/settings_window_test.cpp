// The application's Settings window on a real X server, assembled as kestrova-app assembles it:
// its tabs (General, Presets, Quick Actions) photographed, the main window's Quick Actions
// notice opening it at the Quick Actions tab, opening centred on the main window, keeping its
// size from tab to tab, and closing with Escape and Ctrl+W.
#include "Kestrova/app/kestrova_app.h"
#include "Kestrova/shell/notice_banner.h"
#include "tests/support/artifacts.h"
#include "Kestrova/app/queue_window_content.h"
#include "Kestrova/finder/quick_action_health_model.h"
#include "Kestrova/finder/quick_actions_settings_pane.h"
#include "Kestrova/presets/settings/presets_settings_view.h"
#include "Kestrova/shell/content_view.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QScreen>
#include <QTest>

#include <filesystem>

namespace kestrova::app {
namespace {

using test::artifacts;

// Fixture that builds a KestrovaApp over a temporary config and home folder with the launch
// sequence turned off, so each test starts with only the main window exposed and no Settings
// window open.
class AppSettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KestrovaApp::Options options;
        // Both the XDG config home and the home folder point inside the temporary directory, so
        // the app's config and home lookups land there for the length of one test.
        options.environment = {.xdgConfigHome = (dir / "config").string(), .home = dir.path().string()};
        options.workingDirectory = dir.path();
        options.runLaunchSequence = false;
        // The queue window's settings callback goes back to openSettings on this fixture's app;
        // the lambda captures this and reads m_app when called, which is only after construction
        // has finished.
        options.mainWindowContent = queueWindowContent(m_parts, [this] { m_app->openSettings(); });
        // Terminating is stubbed out to do nothing, so the app cannot end the test process through
        // this callback.
        options.terminate = [] {};
        m_app = std::make_unique<KestrovaApp>(std::move(options));
        // As main() does.
        m_app->addSettingsPane(presetsSettingsPane(m_app->presetStore(), m_app->preferences(), m_app->screen()));
        // Started with no arguments; waiting for the main window to be exposed lets later clicks,
        // menu triggers and geometry reads act on a mapped window.
        m_app->start({});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_app->mainWindow()));
    }

    // The window the user sees after the deferred fitting has landed.
    SettingsView* settings()
    {
        // settingsWindow() is null while no Settings window is open, which the close checks rely
        // on; the cast also gives null if the window is not a SettingsView.
        auto* window = qobject_cast<SettingsView*>(m_app->settingsWindow());
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
            // The fixed 100 ms pause lets the deferred sizing and placement finish before a test
            // reads geometry or grabs pixels.
            QTest::qWait(100);
        }
        return window;
    }

    static QString currentTitle(SettingsView* window)
    {
        // Tests compare the selected tab by its text rather than its index, so a reordering of
        // tabs shows up as a title mismatch.
        return window->tabs()->tabText(window->tabs()->currentIndex());
    }

    // Members are destroyed in reverse order, so m_app goes first, then m_parts, and the temporary
    // directory is removed last, after everything that used it.
    test::TempDir dir;
    QueueWindowParts m_parts; // outlives the app
    std::unique_ptr<KestrovaApp> m_app;
};

TEST_F(AppSettingsWindowTest, TheQuickActionsNoticeOpensItsTab)
{
    // Publishing a launch result to the shared health model is what makes the main window show the
    // Quick Actions notice checked below.
    QuickActionHealthModel::shared().publishLaunchResult({{"GIF", "H.264"}, 7});
    // The banner is looked up by its object name, so renaming that object fails the test here
    // rather than further on.
    auto* notice = m_app->mainWindow()->findChild<NoticeBanner*>("quickActionsNotice");
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(notice->isVisible());
    ASSERT_EQ(notice->actionButton()->text(), "Open Quick Actions Settings");
    // Clicking the banner's button should open Settings already on the Quick Actions tab.
    QTest::mouseClick(notice->actionButton(), Qt::LeftButton);

    SettingsView* window = settings();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(currentTitle(window), "Quick Actions");
    auto* pane = window->findChild<QuickActionsSettingsPane*>();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isVisible());

    // Closed and opened again from the notice: still that tab.
    window->close();
    // Polls for up to 5 s until the app drops its pointer, so the second click below has to open a
    // new window rather than find the old one.
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_app->settingsWindow() == nullptr; }, 5000));
    QTest::mouseClick(notice->actionButton(), Qt::LeftButton);
    window = settings();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(currentTitle(window), "Quick Actions");
}

TEST_F(AppSettingsWindowTest, OpensCentredKeepsItsSizeAndEveryTabIsPhotographed)
{
    // The shared selection is set to General first, so the tab the window opens on does not depend
    // on what an earlier test left in the singleton.
    SettingsSelection::shared().setTab(SettingsTab::general);
    // Opened through the menu action, the path a user takes from the main window.
    m_app->mainWindow()->menus().settings->trigger();
    SettingsView* window = settings();
    ASSERT_NE(window, nullptr);

    QStringList titles;
    for (int i = 0; i < window->tabs()->count(); ++i)
        titles.push_back(window->tabs()->tabText(i));
    // The four tabs in their expected order; the same order indexes the screenshot file names
    // below.
    EXPECT_EQ(titles.join(", ").toStdString(), "General, Presets, Quick Actions, Transcription");

    const QPoint mainCentre = m_app->mainWindow()->frameGeometry().center();
    const QPoint centre = window->frameGeometry().center();
    // Centred on the main window; a window taller than the room above is held inside the screen.
    const QRect available = window->screen()->availableGeometry();
    // A 2-pixel tolerance absorbs rounding when the two frame centres are computed from odd
    // widths.
    EXPECT_LE(std::abs(centre.x() - mainCentre.x()), 2) << centre.x() << " vs " << mainCentre.x();
    // Vertically the window is either centred within 2 pixels or, when centring would push it past
    // the screen, sits flush with the top or bottom of the available area.
    EXPECT_TRUE(std::abs(centre.y() - mainCentre.y()) <= 2 || window->frameGeometry().top() == available.top() ||
                window->frameGeometry().bottom() == available.bottom())
        << centre.y() << " vs " << mainCentre.y();
    EXPECT_TRUE(available.contains(window->frameGeometry()));

    // The size on the first tab is the reference; every tab switch, including the return to the
    // first tab, must leave it unchanged.
    const QSize size = window->size();
    const char* const files[] = {"settings-tab-general.png", "settings-tab-presets.png",
                                 "settings-tab-quick-actions.png", "settings-tab-transcription.png"};
    // Guards the loop below so a new or missing tab fails here instead of indexing past the file
    // names.
    ASSERT_EQ(window->tabs()->count(), static_cast<int>(std::size(files)));
    for (int i = 0; i < window->tabs()->count(); ++i) {
        SCOPED_TRACE(titles[i].toStdString());
        window->tabs()->tabBar()->setCurrentIndex(i);
        // 150 ms lets the layout settle after the switch before the size is compared and the
        // window is grabbed.
        QTest::qWait(150);
        EXPECT_EQ(window->size(), size);
        const QString file = QString::fromStdString((artifacts() / files[i]).string());
        // Each tab is saved as a PNG in the artifacts folder under the name at the same index.
        EXPECT_TRUE(window->grab().save(file)) << file.toStdString();
    }
    // Switching back to the first tab checks the size does not change once every tab has been
    // shown.
    window->tabs()->tabBar()->setCurrentIndex(0);
    QTest::qWait(150);
    EXPECT_EQ(window->size(), size);
}

TEST_F(AppSettingsWindowTest, EscapeAndCtrlWCloseIt)
{
    struct Case {
        const char* name;
        QKeyCombination key;
    };
    const Case cases[] = {{"Escape", QKeyCombination(Qt::Key_Escape)},
                          {"Ctrl+W", QKeyCombination(Qt::ControlModifier, Qt::Key_W)}};
    // The window is reopened for each case, since the previous case ends with it closed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_app->openSettings();
        SettingsView* window = settings();
        ASSERT_NE(window, nullptr);
        // The window must be active, or the key click could be delivered to a window other than
        // the one under test.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        // The key goes to the focused child when there is one, otherwise to the window itself, as
        // typing into the window would.
        QWidget* focused = window->focusWidget() ? window->focusWidget() : window;
        QTest::keyClick(focused, c.key.key(), c.key.keyboardModifiers());
        // A case passes once the app's Settings pointer is cleared within 5 s.
        EXPECT_TRUE(QTest::qWaitFor([this] { return m_app->settingsWindow() == nullptr; }, 5000));
    }
}

} // namespace
} // namespace kestrova::app
