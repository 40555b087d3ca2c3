// The main window scene offscreen: its sizes by scale and screen, and its Settings and Quit
// commands. The scene on a real X server is in app_gui/.
#include "Kestrova/app/main_scene.h"

#include "Kestrova/kit/live_preferences.h"
#include "tests/Kestrova/fakes/fake_desktop_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QKeySequence>

namespace kestrova::app {
namespace {

class MainSceneTest : public ::testing::Test {
protected:
    test::TempDir dir;
    presets::Preferences store{dir / "preferences.json"};
    LivePreferences preferences{store};
    test::FakeScreenInfo screen;
};

TEST_F(MainSceneTest, MinimumAndOpeningSizesFollowScaleAndScreen)
{
    EXPECT_EQ(MainScene::minimumContentSize(1.0), QSize(520, 440));
    EXPECT_EQ(MainScene::minimumContentSize(2.0), QSize(1040, 880));
    EXPECT_EQ(MainScene::defaultWidth(1.0, 1920), 900);
    EXPECT_EQ(MainScene::defaultWidth(1.0, 800), 768);
    EXPECT_EQ(MainScene::defaultWidth(2.0, 1600), 1568);
    EXPECT_EQ(MainScene::defaultWidth(2.0, std::nullopt), 1800);
    EXPECT_EQ(MainScene::defaultHeight(1.0, 1050), 700);
    EXPECT_EQ(MainScene::defaultHeight(2.0, 1050), 986);
    EXPECT_EQ(MainScene::defaultHeight(2.0, std::nullopt), 1400);

    screen.frame = QRect(0, 0, 1600, 1000);
    MainScene window(preferences, screen, placeholderQueueContent(nullptr), {});
    EXPECT_EQ(window.windowTitle(), "Kestrova");
    EXPECT_EQ(window.width(), 900);
    // The queue opens with room for its rows, not at the content's minimum height.
    EXPECT_EQ(window.height(), 700);
    EXPECT_EQ(window.content()->minimumSize(), QSize(520, 440));
    preferences.set("uiScale", 2.0);
    EXPECT_EQ(window.content()->minimumSize(), QSize(1040, 880));
}

// A screen too small for the opening size still gets the window at its minimum.
TEST_F(MainSceneTest, SmallScreenOpensAtTheMinimum)
{
    preferences.set("uiScale", 2.0);
    screen.frame = QRect(0, 0, 1024, 700);
    MainScene window(preferences, screen, placeholderQueueContent(nullptr), {});
    EXPECT_GE(window.width(), 1040);
    EXPECT_GE(window.height(), 880);
}

TEST_F(MainSceneTest, MenusOpenSettingsAndQuit)
{
    int settings = 0;
    int quits = 0;
    MainScene window(preferences, screen, placeholderQueueContent(nullptr),
                     {.quit = [&] { ++quits; }, .openSettings = [&] { ++settings; }});
    QAction* settingsAction = window.menus().settings;
    QAction* quitAction = window.menus().quit;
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
