// The main window scene as the user sees it: 900 px wide at scale 1 with the File and Help
// menus open, its minimum at scale 2, and the alerts of an outside conversion request and
// of quitting with work queued, in the button order the user reads.
#include "Kestrova/app/kestrova_app.h"
#include "tests/support/app_at_scale.h"
#include "tests/support/artifacts.h"
#include "Kestrova/app/queue_window_content.h"
#include "Kestrova/queue/output_settings_section.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/shell/content_view.h"
#include "Kestrova/kit/screen_info.h"

#include "tests/support/temp_dir.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>

namespace kestrova::app {
namespace {

using test::artifacts;

// Writes the picture into the test artifacts folder under `name`. QPixmap::save picks the image
// format from the file suffix. A failed save fails the test and reports the full path.
void save(const QPixmap& picture, const char* name)
{
    const QString file = QString::fromStdString((artifacts() / name).string());
    EXPECT_TRUE(picture.save(file)) << file.toStdString();
}

// Each test builds one KestrovaApp in its own temporary folder. The fixture owns that folder, the
// queue window parts and the app, and counts calls to the app's terminate hook.
class MainSceneTest : public ::testing::Test {
protected:
    // Builds the app at `scale` and starts it, then waits for the main window to be exposed. The
    // settings callback captures `this` and reads m_app only when it is called, so it finds the
    // app assigned below. Calling this twice replaces the earlier app and destroys it.
    KestrovaApp& app(double scale)
    {
        KestrovaApp::Options options =
            test::appOptionsAtScale(dir.path(), scale, m_parts, [this] { m_app->openSettings(); });
        // Replaces the app's terminate hook, so a quit only counts here and the test process keeps
        // running.
        options.terminate = [this] {
            ++terminations;
            // Only the closing-window test runs an event loop; there the first termination ends it
            // so exec() returns.
            if (m_inEventLoop)
                QCoreApplication::quit();
        };
        m_app = std::make_unique<KestrovaApp>(std::move(options));
        m_app->start({});
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_app->mainWindow()));
        // Lets queued layout and paint events run before sizes are checked or pictures taken.
        QTest::qWait(50);
        return *m_app;
    }

    // The menu opened from the menu bar, with the window behind it, from the screen.
    QMenu* openMenu(QMenu* menu)
    {
        // Making the menu's action active on the bar pops the menu up, as a click on its title
        // would.
        QMenuBar* bar = m_app->mainWindow()->menuBar();
        bar->setActiveAction(menu->menuAction());
        EXPECT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000));
        // Gives the popped-up menu time to paint before the screen is grabbed.
        QTest::qWait(100);
        return menu;
    }

    QPixmap screenPicture(QWidget* menu)
    {
        // The menu is a separate top-level window, so a grab of the main window alone would leave
        // it out. The union of the window frame and the menu rectangle covers both. For example, a
        // 900×600 frame at (0,0) and a menu at (10,30) reaching down to y=700 give a 900×700 area.
        const QRect window = m_app->mainWindow()->frameGeometry();
        const QRect area = window.united(menu->geometry());
        // Window id 0 grabs from the whole desktop, so the area is given in screen coordinates.
        return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    }

    static std::vector<std::pair<QString, QString>> items(QMenu* menu)
    {
        std::vector<std::pair<QString, QString>> entries;
        // Separators become an em dash with an empty shortcut, so the expected lists check where
        // separators fall. PortableText writes shortcuts such as "Ctrl+O" the same way on every
        // platform.
        for (QAction* action : menu->actions())
            entries.emplace_back(action->isSeparator() ? QStringLiteral("—") : action->text(),
                                 action->shortcut().toString(QKeySequence::PortableText));
        return entries;
    }

    // Buttons as the user reads them, left to right.
    static QStringList buttonOrder(QMessageBox* box)
    {
        // Sorted by each button's top-left corner mapped into the box, not by the box's internal
        // list order. std::sort does not keep the order of buttons with equal x.
        auto buttons = box->buttons();
        std::sort(buttons.begin(), buttons.end(), [box](QAbstractButton* a, QAbstractButton* b) {
            return a->mapTo(box, QPoint()).x() < b->mapTo(box, QPoint()).x();
        });
        QStringList texts;
        for (auto* button : buttons)
            texts.push_back(button->text());
        return texts;
    }

    test::TempDir dir;
    // Incremented by the terminate hook installed in app().
    int terminations = 0;
    // Set only while the closing-window test runs QCoreApplication::exec().
    bool m_inEventLoop = false;
    QueueWindowParts m_parts; // outlives the app
    // Declared last, so it is destroyed first, before the parts and the temporary folder it uses.
    std::unique_ptr<KestrovaApp> m_app;
};

TEST_F(MainSceneTest, FileAndHelpMenusAtScaleOne)
{
    auto& kestrova = app(1.0);
    MainScene* window = kestrova.mainWindow();
    EXPECT_EQ(window->windowTitle(), "Kestrova");
    EXPECT_EQ(window->objectName(), "main");
    // Width at scale 1. Scale 2 sizes the window from the screen instead, as tested below.
    EXPECT_EQ(window->width(), 900);
    const QSize least = MainScene::minimumContentSize(1.0);
    EXPECT_GE(window->content()->minimumSize().width(), least.width());
    // The minimum content size at scale 1. At scale 2 the test below expects exactly double,
    // 1040×880.
    EXPECT_EQ(least, QSize(520, 440));

    const AppMenus& menus = window->menus();
    using Entries = std::vector<std::pair<QString, QString>>;
    EXPECT_EQ(items(menus.file), (Entries{{"Add Videos\u2026", "Ctrl+O"},
                                          {"Record Screen\u2026", "Ctrl+Shift+R"},
                                          {"File trim\u2026", "Ctrl+Shift+T"},
                                          {"—", ""},
                                          {"Quit", "Ctrl+Q"}}));
    EXPECT_EQ(items(menus.edit), (Entries{{"Undo", "Ctrl+Z"},
                                          {"Redo", "Ctrl+Shift+Z"},
                                          {"—", ""},
                                          {"Settings\u2026", "Ctrl+,"}}));
    EXPECT_EQ(items(menus.help), (Entries{{"Screen Recording Guide", ""},
                                          {"Kestrova Quick Start", ""},
                                          {"—", ""},
                                          {"Contact Support\u2026", ""},
                                          {"Report a Problem\u2026", ""},
                                          {"—", ""},
                                          {"Check for Updates\u2026", ""},
                                          {"About Kestrova", ""}}));
    // A build without an update feed has nothing to check. The support site's items, screen
    // recording and the trim editor (the tools are found) work.
    for (QAction* action : {menus.checkForUpdates, menus.about})
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    for (QAction* action : {menus.quickStart, menus.contactSupport, menus.reportProblem, menus.fileTrim,
                            menus.recordScreen, menus.recordingGuide})
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    EXPECT_TRUE(menus.quit->isEnabled());
    EXPECT_TRUE(menus.settings->isEnabled());

    // Each menu is hidden after its picture, so the next one opens alone.
    save(screenPicture(openMenu(menus.file)), "main-window-file-menu-1.0x.png");
    menus.file->hide();
    save(screenPicture(openMenu(menus.help)), "main-window-help-menu-1.0x.png");
    menus.help->hide();

    // Settings… opens the Settings window with the output section in the General pane.
    menus.settings->trigger();
    ASSERT_NE(kestrova.settingsWindow(), nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(kestrova.settingsWindow()));
    EXPECT_NE(kestrova.settingsWindow()->findChild<OutputSettingsSection*>(), nullptr);
}

TEST_F(MainSceneTest, EditNamesTheUndoStepAndOffItemsSayWhy)
{
    auto& kestrova = app(1.0);
    MainScene* window = kestrova.mainWindow();
    const AppMenus& menus = window->menus();
    auto* content = qobject_cast<ContentView*>(window->content());
    ASSERT_NE(content, nullptr);

    EXPECT_FALSE(menus.undo->isEnabled());
    // One nudge of the batch trim start moves it from empty to "1" and records an undo step named
    // after the change.
    content->nudgeBatchTrim(true, 1);
    ASSERT_EQ(kestrova.queue().trimStart(), "1");
    EXPECT_TRUE(menus.undo->isEnabled());
    EXPECT_EQ(menus.undo->text(), QStringLiteral("Undo Trim adjustment"));
    // Undo clears the start again and renames Redo after the same step; Redo then restores "1".
    menus.undo->trigger();
    EXPECT_EQ(kestrova.queue().trimStart(), "");
    EXPECT_EQ(menus.redo->text(), QStringLiteral("Redo Trim adjustment"));
    menus.redo->trigger();
    EXPECT_EQ(kestrova.queue().trimStart(), "1");

    // File ▸ Add Videos… is the toolbar's own action.
    EXPECT_EQ(menus.addVideos, content->findChild<QAction*>(QStringLiteral("addVideos")));

    // What this version lacks is disabled with a reason the user can read.
    for (QAction* action : {menus.about}) {
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
        EXPECT_EQ(action->toolTip(), QString::fromUtf8(kNotInThisVersionText)) << action->text().toStdString();
    }
    EXPECT_FALSE(menus.checkForUpdates->isEnabled());
    EXPECT_EQ(menus.checkForUpdates->toolTip(), QString::fromUtf8(kNoUpdateFeedText));
    // Menus show action tooltips only with this flag set, so the disabled items' reasons are
    // readable.
    EXPECT_TRUE(menus.help->toolTipsVisible());

    // The menu bar and its menus follow a live scale change.
    const double before = window->menuBar()->font().pointSizeF();
    // Changing the stored preference rescales live. A 9 pt menu bar font, for example, becomes 18
    // pt.
    kestrova.preferences().set("uiScale", 2.0);
    EXPECT_DOUBLE_EQ(window->menuBar()->font().pointSizeF(), 2 * before);
    EXPECT_DOUBLE_EQ(menus.file->font().pointSizeF(), 2 * before);
}

TEST_F(MainSceneTest, ScaleTwoMinimumIs1040By880)
{
    auto& kestrova = app(2.0);
    MainScene* window = kestrova.mainWindow();
    EXPECT_EQ(window->content()->minimumSize(), QSize(1040, 880));
    EXPECT_GE(window->content()->height(), 880);
    const int visible = QGuiApplication::primaryScreen()->availableGeometry().width();
    // At scale 2 the width is 1800 capped to the available width less 32. A 1920-wide screen gives
    // 1800; a 1366-wide one gives 1334.
    EXPECT_EQ(window->width(), std::min(1800, visible - 32));
    const int visibleHeight = QGuiApplication::primaryScreen()->availableGeometry().height();
    // The height is 1400 capped to the available height less 64, but never below the window's
    // minimum size hint.
    EXPECT_EQ(window->height(), std::max(std::min(1400, visibleHeight - 64), window->minimumSizeHint().height()));
    save(window->grab(), "main-window-2.0x.png");
}

TEST_F(MainSceneTest, OutsideConversionAndQuitAlerts)
{
    auto& kestrova = app(1.0);
    // A request without its token is not trusted: the user confirms it.
    kestrova.delegate().routeValidatedIntake(handoff::URLIntakeRequest{
        .files = {"/home/u/Videos/a.mov", "/home/u/Videos/b.mov"},
        .candidatePaths = {"/home/u/Videos/a.mov", "/home/u/Videos/b.mov"},
        .action = handoff::IntakeAction::convert("no-such-preset"),
        .token = std::nullopt});
    // The request has no token, so instead of queuing it the app asks the user through its modal
    // presenter.
    auto* box = qobject_cast<QMessageBox*>(kestrova.presenter().currentDialog());
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(box->text(), "Add 2 files to Kestrova?");
    // The informative text lists the preset, a blank line, the shared folder of the files, and
    // then each file name.
    EXPECT_EQ(box->informativeText(), "Preset: no-such-preset\n\nFrom: /home/u/Videos\na.mov\nb.mov");
    EXPECT_EQ(buttonOrder(box), (QStringList{"Add", "Cancel"}));
    save(box->grab(), "alert-outside-conversion.png");
    // The escape button stands for Cancel; afterwards nothing may have been added to the queue.
    box->escapeButton()->click();
    EXPECT_TRUE(kestrova.queue().items().empty());

    QueueItem waiting(std::filesystem::path("/home/u/Videos/a.mov"), std::nullopt,
                      OutputDestination::Resolution{OutputDestination::SameFolder{}}, false);
    waiting.state.value = QueueItem::State::Waiting{};
    // The test peer appends a Waiting item directly, so a quit request finds queued work and must
    // ask first.
    QueueModelTestPeer::appendItems(kestrova.queue(), {waiting});
    kestrova.quitController().requestQuit();
    box = qobject_cast<QMessageBox*>(kestrova.presenter().currentDialog());
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(box->text(), "Conversions in progress");
    EXPECT_EQ(buttonOrder(box), (QStringList{"Keep Converting", "Quit Anyway"}));
    save(box->grab(), "alert-quit-with-work.png");
    box->buttons()[0]->click();
    // The queue still holds its item, so the click did not quit or clear the work.
    EXPECT_EQ(kestrova.queue().items().size(), 1u);
}

TEST_F(MainSceneTest, AboutOpensSettingsAtTheAboutPaneOnceThereIsOne)
{
    auto& kestrova = app(1.0);
    QAction* about = kestrova.mainWindow()->menus().about;
    EXPECT_FALSE(about->isEnabled());
    // The About item stays disabled until a settings pane exists for the About tab. The factory
    // makes a widget, named so the test can find it, under the parent it is given.
    kestrova.addSettingsPane({SettingsTab::about, [](QWidget* parent) {
                                  auto* pane = new QWidget(parent);
                                  pane->setObjectName(QStringLiteral("aboutPane"));
                                  return pane;
                              }});
    ASSERT_TRUE(about->isEnabled());
    about->trigger();
    ASSERT_NE(kestrova.settingsWindow(), nullptr);
    // Triggering About selects the About tab in the process-wide SettingsSelection.
    EXPECT_EQ(SettingsSelection::shared().tab(), SettingsTab::about);
    auto* pane = kestrova.settingsWindow()->findChild<QWidget*>(QStringLiteral("aboutPane"));
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([pane] { return pane->isVisible(); }, 5000));
    // The selection is shared across the process, so it is put back to General for later tests.
    SettingsSelection::shared().setTab(SettingsTab::general);
}

// The app does not end on its own when a window closes; its quit controller decides.
TEST_F(MainSceneTest, ClosingTheLastWindowGoesThroughTheQuitController)
{
    auto& kestrova = app(1.0);
    // With this off, closing the last window does not end the application by itself.
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    // Qt reports the last window only while its event loop runs.
    m_inEventLoop = true;
    // A zero-delay timer closes the window only once exec() below is running.
    QTimer::singleShot(0, kestrova.mainWindow(), &QWidget::close);
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::quit(); });
    // If terminate never fires, this quits the loop after 10 s so the test fails instead of
    // hanging.
    guard.start(10000);
    QCoreApplication::exec();
    m_inEventLoop = false;
    // Closing the window led to exactly one termination through the quit controller.
    EXPECT_EQ(terminations, 1);
}

// The scene with the placeholder content main() falls back to, photographed.
TEST(MainScenePicture, PlaceholderWithItsMenus)
{
    test::TempDir dir;
    presets::Preferences store{dir / "preferences.json"};
    LivePreferences preferences{store};
    QtScreenInfo screen;
    // A MainScene built without a KestrovaApp: preferences live in a temporary file, and the
    // placeholder content receives nullptr.
    MainScene window(preferences, screen, placeholderQueueContent(nullptr), {});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The central area is at least the scale-1 minimum content size of 520×440.
    EXPECT_GE(window.centralWidget()->width(), 520);
    EXPECT_GE(window.centralWidget()->height(), 440);
    save(window.grab(), "main-window-placeholder.png");
}

} // namespace
} // namespace kestrova::app
