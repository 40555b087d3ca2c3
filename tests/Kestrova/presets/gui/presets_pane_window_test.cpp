/*
 * Exercises the presets settings pane in real windows and through the command-line tool. One test
 * shows the settings view on its Presets tab and saves screenshots with the built-in list, with a
 * custom preset selected, and at a UI scale of 2.0. Another edits a new preset in the pane,
 * flushes preferences, copies them to the place the tool reads under a temporary XDG_CONFIG_HOME,
 * and runs the tool to list the preset and convert a clip with it. The last builds the whole
 * application and checks the settings window's tab order, that it is reused, and that its size
 * holds across tabs.
 */
#include "Kestrova/presets/settings/custom_preset_detail.h"
#include "tests/support/artifacts.h"
#include "Kestrova/presets/settings/presets_settings_view.h"
#include "Kestrova/shell/settings_view.h"

#include "tests/Kestrova/presets/presets_pane_fixture.h"
#include "tests/support/media_fixtures.h"

#include "kestrova_base/processes/process_runner.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::app {
namespace {

using test::artifacts;

class PresetsPaneWindowTest : public test::PresetsPaneTest {};

TEST_F(PresetsPaneWindowTest, SettingsWindowOnThePresetsTab)
{
    // The custom preset's id is what the pane selects later for the second screenshot.
    open(R"([{"schemaVersion":1,"id":"custom-A","name":"Slow GIF","format":"gif","parameters":{"quality":0,"fps":8}}])");
    SettingsSelection selection;
    // The tab is chosen before the window is built, so it opens on Presets.
    selection.setTab(SettingsTab::presets);
    SettingsView window(selection, preferences, {presetsSettingsPane(*model, preferences, screen)});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* pane = window.findChild<PresetsSettingsView*>();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(window.tabs()->tabText(window.tabs()->currentIndex()), "Presets");
    // The short waits give layout and painting time to finish before each grab.
    QTest::qWait(50);
    EXPECT_TRUE(window.grab().save(QString::fromStdString((artifacts() / "settings-presets-builtin.png").string())));
    pane->select("custom-A");
    QTest::qWait(50);
    EXPECT_TRUE(window.grab().save(QString::fromStdString((artifacts() / "settings-presets-custom.png").string())));
    // Raising the scale grows the window; QTRY polls for up to five seconds until it is at least
    // 1200 pixels wide.
    preferences.set("uiScale", 2.0);
    QTRY_VERIFY_WITH_TIMEOUT(window.width() >= 1200, 5000);
    QTest::qWait(50);
    EXPECT_TRUE(window.grab().save(QString::fromStdString((artifacts() / "settings-presets-2.0x.png").string())));
}

// What the pane stores is what the command-line tool reads: the preset is listed and converts.
TEST_F(PresetsPaneWindowTest, PresetMadeInThePaneConvertsThroughTheTool)
{
    open();
    PresetsSettingsView pane(*model, preferences, screen);
    pane.addButton()->click();
    // Adding a preset selects it, so the selected id is the new preset's.
    const std::string id = *pane.selectedID();
    auto* detail = qobject_cast<CustomPresetDetail*>(pane.detail());
    ASSERT_NE(detail, nullptr);
    // The signals are emitted directly because the pane reacts to user edits: textEdited and
    // activated are not sent by setText or setCurrentIndex.
    emit detail->nameField()->textEdited(QStringLiteral("Tiny WebM"));
    const int vp9 = detail->formatPicker()->findData(static_cast<int>(presets::PresetFormat::vp9));
    emit detail->formatPicker()->activated(vp9);
    // The store is written to its file so the copy below holds the edited preset.
    ASSERT_TRUE(preferencesStore.flush());

    // The tool finds the preferences at $XDG_CONFIG_HOME/kestrova/preferences.json.
    std::filesystem::create_directories(dir / "config" / "kestrova");
    std::filesystem::copy_file(preferencesStore.file(), dir / "config" / "kestrova" / "preferences.json");
    // HOME also points into the temp folder, so the tool reads only this test's configuration.
    const base::ProcessRunner::Environment environment{{"XDG_CONFIG_HOME", (dir / "config").string()},
                                                         {"HOME", dir.path().string()}};
    const auto tool = std::filesystem::path(KESTROVA_TEST_HELPERS_DIR) / "kestrova";

    base::ProcessRunner list;
    std::string listed;
    base::ProcessRunner::CaptureOptions listOptions;
    listOptions.timeoutSeconds = 60.0;
    listOptions.environment = environment;
    listOptions.onStdout = [&](std::string_view bytes) { listed.append(bytes); };
    const auto listing = list.runCapturing(tool, {"presets"}, std::move(listOptions));
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->exitCode, 0);
    // The tool lists each preset as its id, a tab, and the name, one per line.
    EXPECT_NE(listed.find(id + "\tTiny WebM\n"), std::string::npos) << listed;

    test::makeClip(dir / "clip.mp4", 1.0);
    // A failed assertion inside makeClip returns only from that helper, so the test stops here
    // instead of converting a missing clip.
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    base::ProcessRunner convert;
    std::string published;
    base::ProcessRunner::CaptureOptions convertOptions;
    convertOptions.timeoutSeconds = 300.0;
    convertOptions.environment = environment;
    convertOptions.onStdout = [&](std::string_view bytes) { published.append(bytes); };
    const auto run = convert.runCapturing(tool, {"convert", "--preset", id, (dir / "clip.mp4").string()},
                                          std::move(convertOptions));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exitCode, 0) << run->stderrTail;
    // The tool prints the output path; trailing newlines are removed before it is compared and
    // checked on disk.
    while (!published.empty() && published.back() == '\n')
        published.pop_back();
    // VP9 was chosen in the pane, so the output is a .webm file.
    EXPECT_TRUE(published.ends_with(".webm")) << published;
    EXPECT_TRUE(std::filesystem::exists(published));
}

} // namespace
} // namespace kestrova::app

#include "Kestrova/app/kestrova_app.h"

namespace kestrova::app {
namespace {

// The application as main() puts it together: Settings… opens General, Presets and Quick
// Actions in order, and opening it again raises the same window.
TEST(ApplicationSettings, SettingsWindowHasGeneralThenPresets)
{
    test::TempDir home;
    KestrovaApp::Options options;
    // Configuration and home both point into a temporary folder, so the application reads no real
    // user settings.
    options.environment = presets::PreferencesEnvironment{(home / "config").string(), home.path().string()};
    options.workingDirectory = home.path();
    options.runLaunchSequence = false;
    // The application's terminate step is replaced with a no-op.
    options.terminate = [] {};
    KestrovaApp shell(std::move(options));
    shell.addSettingsPane(presetsSettingsPane(shell.presetStore(), shell.preferences(), shell.screen()));
    shell.start({});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.mainWindow()));
    // The shared selection is set before the window opens, so it opens on the second tab.
    SettingsSelection::shared().setTab(SettingsTab::presets);
    shell.openSettings();
    QWidget* settings = shell.settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    auto* tabs = settings->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), "General");
    EXPECT_EQ(tabs->tabText(1), "Presets");
    EXPECT_EQ(tabs->tabText(2), "Quick Actions");
    EXPECT_EQ(tabs->tabText(3), "Transcription");
    EXPECT_EQ(tabs->currentIndex(), 1);
    // A second openSettings must return the same window object, not a new one.
    shell.openSettings();
    EXPECT_EQ(shell.settingsWindow(), settings);
    QTest::qWait(50);
    EXPECT_TRUE(settings->grab().save(QString::fromStdString((artifacts() / "app-settings-presets.png").string())));
    // The window fits its tallest pane, General, and keeps that size from tab to tab.
    const QSize size = settings->size();
    EXPECT_GT(size.height(), 650);
    // Switching tabs in the widget writes the choice back to the shared selection.
    tabs->setCurrentIndex(0);
    EXPECT_EQ(SettingsSelection::shared().tab(), SettingsTab::general);
    QTest::qWait(100);
    // The size measured on Presets is unchanged after General is shown and after returning to
    // Presets.
    EXPECT_EQ(settings->size(), size);
    tabs->setCurrentIndex(1);
    QTest::qWait(100);
    EXPECT_EQ(settings->size(), size);
}

} // namespace
} // namespace kestrova::app
