// The Settings window on a real X server, photographed at the smallest and largest scale.
#include "Kestrova/shell/general_settings_view.h"
#include "tests/support/artifacts.h"
#include "Kestrova/kit/screen_info.h"
#include "Kestrova/shell/settings_view.h"

#include "Kestrova/kit/live_preferences.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <string>

namespace kestrova::app {
namespace {

using test::artifacts;

// Members are built in declaration order, so the temporary folder must come before the preferences
// file stored in it, and the store before the live preferences that wrap it.
class SettingsWindowTest : public ::testing::TestWithParam<double> {
protected:
    test::TempDir dir;
    presets::Preferences store{dir / "preferences.json"};
    LivePreferences preferences{store};
    QtScreenInfo screen;
    SettingsSelection selection;
};

TEST_P(SettingsWindowTest, ShowsTheGeneralPaneAtTheScale)
{
    const double scale = GetParam();
    // The scale is stored before the window is built, so the view opens at this scale rather than
    // rescaling after it is shown.
    ASSERT_TRUE(preferences.set("uiScale", scale));
    SettingsView window(selection, preferences,
                        {{SettingsTab::general, [this](QWidget* parent) -> QWidget* {
                              return new GeneralSettingsView(preferences, screen, GeneralPaneSections{}, parent);
                          }}});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Without this short wait the grabbed picture and the size checks below could see the window
    // before its deferred resize.
    QTest::qWait(50); // let the deferred resize land before the picture

    // The expected pane size is derived from the primary screen's usable height, the input the
    // pane is expected to be sized from on a real screen.
    const int visibleHeight = QGuiApplication::primaryScreen()->availableGeometry().height();
    const QSize pane = GeneralSettingsView::paneSize(scale, visibleHeight);
    auto* general = window.findChild<GeneralSettingsView*>();
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(general->size(), pane);
    // 600 is the window's minimum width at scale 1, so 2.0 needs at least 1200.
    EXPECT_GE(window.width(), static_cast<int>(600 * scale));
    EXPECT_GE(window.height(), pane.height());
    EXPECT_TRUE(general->isVisible());

    char name[64];
    // For scale 2.0 the file is "settings-general-2.0x.png"; 64 bytes hold any name this format
    // gives for the two scales used.
    std::snprintf(name, sizeof name, "settings-general-%.1fx.png", scale);
    const QString file = QString::fromStdString((artifacts() / name).string());
    EXPECT_TRUE(window.grab().save(file)) << file.toStdString();
}

// The name generator makes the instances read as ".../Default" and ".../Huge" instead of numeric
// indices.
INSTANTIATE_TEST_SUITE_P(Scales, SettingsWindowTest, ::testing::Values(1.0, 2.0),
                         [](const auto& info) { return info.param == 1.0 ? "Default" : "Huge"; });

TEST(SettingsWindowRelayout, GrowsAndShrinksWithTheScale)
{
    test::TempDir dir;
    presets::Preferences store{dir / "preferences.json"};
    LivePreferences preferences{store};
    QtScreenInfo screen;
    SettingsSelection selection;
    SettingsView window(selection, preferences,
                        {{SettingsTab::general, [&](QWidget* parent) -> QWidget* {
                              return new GeneralSettingsView(preferences, screen, GeneralPaneSections{}, parent);
                          }}});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QSize small = window.size();
    preferences.set("uiScale", 2.0);
    // The relayout may land later through the event loop, so the condition is polled for up to 5
    // seconds; 1200 is 600 times 2.0.
    QTRY_VERIFY_WITH_TIMEOUT(window.width() >= 1200 && window.height() > small.height(), 5000);
    preferences.set("uiScale", 1.0);
    // Returning to 1.0 must give back exactly the first size, so the growth does not stick.
    QTRY_COMPARE_WITH_TIMEOUT(window.size(), small, 5000);
}

} // namespace
} // namespace kestrova::app
