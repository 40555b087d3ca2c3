// The recording panel on a desktop whose window manager (openbox) keeps it above other windows:
// it stays above the main window, but the application's own other windows (Settings, its
// Choose Computer dialog and upload notice, the trim editor, an alert) come out in front of it
// while active, and it floats again once it is active itself. Its Reveal, with no file manager
// and no opener to answer, tells the user the path, in front of the panel. Once Recording
// options or such an alert closes, the keyboard is back on the panel's control.
#include "Kestrova/app/app_recording.h"
#include "Kestrova/app/kestrova_app.h"
#include "Kestrova/app/queue_window_content.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/kit/settings_selection.h"
#include "Kestrova/presets/settings/presets_settings_view.h"
#include "Kestrova/recording/options/recording_options_menu.h"
#include "Kestrova/recording/options/recording_options_sheet.h"
#include "Kestrova/recording/panel/x11_panel_state.h"
#include "Kestrova/shell/settings_view.h"
#include "Kestrova/trim/trim_editor_presenter.h"
#include "Kestrova/trim/trim_editor_request.h"
#include "Kestrova/trim/trim_editor_sheet.h"

#include "tests/support/artifacts.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/presented_dialog.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

xcb_connection_t* x11()
{
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return native ? native->connection() : nullptr;
}

xcb_window_t rootWindow()
{
    return xcb_setup_roots_iterator(xcb_get_setup(x11())).data->root;
}

xcb_atom_t atom(std::string_view name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(x11(), xcb_intern_atom(x11(), 0, static_cast<std::uint16_t>(name.size()), name.data()),
                              nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::vector<xcb_window_t> windowList(std::string_view property)
{
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(x11(), xcb_get_property(x11(), 0, rootWindow(), atom(property), XCB_ATOM_WINDOW, 0, 4096),
                               nullptr),
        &std::free);
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

// The window manager's stacking of the windows it manages, bottom first.
std::vector<xcb_window_t> stacking()
{
    return windowList("_NET_CLIENT_LIST_STACKING");
}

class RecordingPanelInFront : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(x11(), nullptr) << "an X11 display";
        // openbox keeps its caches and settings in the test's own folder.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((dir / "wm-config").string()));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString((dir / "wm-cache").string()));
        windowManager.setProcessEnvironment(environment);
        windowManager.setProcessChannelMode(QProcess::MergedChannels);
        // It runs its start-up command once it manages the screen.
        windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                                        QStringLiteral("echo openbox-ready")});
        ASSERT_TRUE(windowManager.waitForStarted(10000)) << "openbox";
        QByteArray said;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                said += windowManager.readAll();
                return said.contains("openbox-ready") && !windowList("_NET_SUPPORTING_WM_CHECK").empty();
            },
            30000))
            << "openbox did not take the display: " << said.toStdString();

        KestrovaApp::Options options;
        options.environment = {.xdgConfigHome = (dir / "config").string(), .home = dir.path().string()};
        options.workingDirectory = dir.path();
        options.runLaunchSequence = false;
        options.mainWindowContent = queueWindowContent(parts, [this] { app->openSettings(); });
        options.terminate = [] {};
        app = std::make_unique<KestrovaApp>(std::move(options));
        app->addSettingsPane(presetsSettingsPane(app->presetStore(), app->preferences(), app->screen()));
        app->start({});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app->mainWindow(), 20000));
    }

    void TearDown() override
    {
        app.reset();
        windowManager.terminate();
        windowManager.waitForFinished(10000);
    }

    QWidget* panel() { return app->recording().controller().panel(); }

    // Whether the window manager stacks `window` above the panel.
    bool inFrontOfPanel(const QWidget* window)
    {
        const auto order = stacking();
        const auto shown = std::ranges::find(order, static_cast<xcb_window_t>(window->winId()));
        const auto floating = std::ranges::find(order, static_cast<xcb_window_t>(panel()->winId()));
        return shown != order.end() && floating != order.end() && shown > floating;
    }

    // `window` comes out in front of the panel, overlapping it, and is photographed so.
    void expectInFront(QWidget* window, const std::string& name)
    {
        SCOPED_TRACE(name);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
        // Over the panel, so the stacking decides what is seen.
        window->move(panel()->frameGeometry().topLeft());
        EXPECT_TRUE(QTest::qWaitFor([&] { return inFrontOfPanel(window); }, 5000))
            << name << " opens beneath the recording panel";
        // Drawn now: the server shows what was there until the window paints what it uncovered.
        panel()->repaint();
        window->repaint();
        const auto file = test::artifacts() / ("recording-panel-behind-" + name + ".png");
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, screen.width(), screen.height())
                        .save(QString::fromStdString(file.string())));
    }

    void closePresented()
    {
        if (QDialog* dialog = app->presenter().currentDialog())
            dialog->reject();
        EXPECT_TRUE(QTest::qWaitFor([&] { return app->presenter().currentDialog() == nullptr; }, 5000));
    }

    // The panel floats again over everything once it is active.
    void expectPanelFloatsAgain(const QWidget* other)
    {
        panel()->activateWindow();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !inFrontOfPanel(other); }, 5000)) << "the panel stays beneath";
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto states = x11WindowStates(panel()->winId());
                return std::ranges::find(states, std::string("_NET_WM_STATE_ABOVE")) != states.end();
            },
            5000))
            << "the panel no longer floats";
    }

    // A Reveal of `take` (made here) on a desktop whose opener is there but opens nothing, as
    // without a file manager; the alert that says so.
    QMessageBox* revealWithNothingToShowIt(const fs::path& take)
    {
        std::ofstream(take) << "take";
        const fs::path tools = dir / "tools";
        fs::create_directories(tools);
        std::ofstream(tools / "xdg-open") << "#!/bin/sh\nexit 3\n";
        fs::permissions(tools / "xdg-open", fs::perms::owner_all);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(tools.string()));
        EXPECT_TRUE(app->recording().revealer().revealFile(take));
        auto* alert = test::presentedDialog<QMessageBox>(app->presenter());
        qputenv("PATH", path);
        return alert;
    }

    test::TempDir dir;
    QProcess windowManager;
    QueueWindowParts parts; // outlives the app
    std::unique_ptr<KestrovaApp> app;
};

TEST_F(RecordingPanelInFront, TheApplicationsOwnWindowsComeOutInFrontOfThePanel)
{
    app->recording().showPanel(&app->queue());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel(), 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == panel(); }, 5000));

    // The main window, active, stays beneath the floating panel.
    app->mainWindow()->move(panel()->frameGeometry().topLeft());
    app->mainWindow()->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == app->mainWindow(); }, 5000));
    EXPECT_FALSE(inFrontOfPanel(app->mainWindow())) << "the panel no longer floats";

    // Settings, and the dialogs opened from it.
    SettingsSelection::shared().setTab(SettingsTab::general);
    app->openSettings();
    auto* settings = qobject_cast<SettingsView*>(app->settingsWindow());
    expectInFront(settings, "settings");
    settings->tabs()->setCurrentIndex(0);
    auto* custom = settings->findChild<QRadioButton*>(QStringLiteral("outputMode_customFolder"));
    ASSERT_NE(custom, nullptr);
    custom->click();
    ASSERT_NE(test::presentedDialog<QFileDialog>(app->presenter(), QStringLiteral("folderChooser")), nullptr);
    closePresented();
    auto* chooseComputer = settings->findChild<QPushButton*>(QStringLiteral("chooseComputerButton"));
    ASSERT_NE(chooseComputer, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chooseComputer->isVisible() && chooseComputer->isEnabled(); }, 5000));
    chooseComputer->click();
    expectInFront(test::presentedDialog(app->presenter(), QStringLiteral("remoteComputerSheet")), "choose-computer");
    closePresented();
    for (int i = 0; i < settings->tabs()->count(); ++i)
        if (settings->tabs()->widget(i)->findChild<QPushButton*>(QStringLiteral("reviewUploadNoticeButton")))
            settings->tabs()->setCurrentIndex(i);
    auto* notice = settings->findChild<QPushButton*>(QStringLiteral("reviewUploadNoticeButton"));
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice->isVisible(); }, 5000));
    notice->click();
    expectInFront(test::presentedDialog(app->presenter(), QStringLiteral("transcriptionConsentSheet")), "upload-notice");
    closePresented();
    expectPanelFloatsAgain(settings);
    settings->close();

    // The trim editor.
    const fs::path clip = test::makeClip(dir / "clip.mp4", 1.0, true, 25, "160x120");
    app->queue().setTrimEditorRequest(forQueueItem(clip, app->queue()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app->trimEditors().sheet() && app->trimEditors().sheet()->isVisible(); }, 20000));
    TrimEditorSheet* editor = app->trimEditors().sheet();
    expectInFront(editor, "trim-editor");
    expectPanelFloatsAgain(editor);
    editor->reject();
}

// A Reveal with no file manager on the bus and an opener that fails: the alert names the
// path, in front of the panel.
TEST_F(RecordingPanelInFront, RevealWithNothingToShowItTellsThePathInFrontOfThePanel)
{
    app->recording().showPanel(&app->queue());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel(), 20000));
    const fs::path take = dir / "Recording 1.mp4";
    auto* alert = revealWithNothingToShowIt(take);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Couldn\u2019t show it in the file manager"));
    EXPECT_TRUE(alert->informativeText().endsWith(QString::fromStdString(take.string())))
        << alert->informativeText().toStdString();
    expectInFront(alert, "reveal-alert");
    closePresented();
}

// Recording options, chosen by keys from the panel's Options menu, and a Reveal's alert each
// close with Escape: the keyboard is back on the Options chip, in the active panel, not in the
// main window that the window manager activates once they are gone.
TEST_F(RecordingPanelInFront, TheFocusComesBackToThePanelsControlOnceASheetOrAnAlertCloses)
{
    app->recording().showPanel(&app->queue());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel(), 20000));
    auto* chip = panel()->findChild<RecordingOptionsMenu*>(QStringLiteral("recording.options"));
    ASSERT_NE(chip, nullptr);
    // Space opens the chip's menu, which holds its own loop: a timer picks the first item,
    // "Recording options…", with Return.
    auto chooseRecordingOptions = [chip]() -> QWidget* {
        QTimer pick;
        pick.setInterval(20);
        QObject::connect(&pick, &QTimer::timeout, [chip] {
            QMenu* menu = chip->menu();
            if (!menu->isVisible() || !menu->windowHandle() || !menu->windowHandle()->isExposed())
                return;
            menu->setActiveAction(menu->actions().front());
            QTest::keyClick(menu, Qt::Key_Return);
        });
        pick.start();
        QTest::keyClick(chip, Qt::Key_Space);
        RecordingOptionsSheet* sheet = nullptr;
        const bool shown =
            QTest::qWaitFor([&] { return (sheet = chip->optionsSheet()) && sheet->isActiveWindow(); }, 20000);
        return shown ? sheet : nullptr;
    };
    const struct {
        const char* name;
        const char* file;
        std::function<QWidget*()> open;
    } cases[] = {{"Recording options", "options", chooseRecordingOptions},
                 {"the Reveal alert", "alert", [this] { return revealWithNothingToShowIt(dir / "Recording 2.mp4"); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel(), 10000));
        chip->setFocus(Qt::TabFocusReason);
        QWidget* shown = c.open();
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown->isActiveWindow() && QApplication::focusWidget(); }, 10000));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == panel(); }, 5000))
            << "active: "
            << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString() : "none");
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == chip; }, 5000))
            << "focus: "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
        const auto file = test::artifacts() / ("recording-panel-focus-back-after-" + std::string(c.file) + ".png");
        EXPECT_TRUE(panel()->grab().save(QString::fromStdString(file.string())));
    }
}

} // namespace
} // namespace kestrova::app
