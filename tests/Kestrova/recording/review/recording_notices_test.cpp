// The recovery and cleanup notices over the fake session: the unfinished takes' menu, the
// temporary-files menu whose "Remove reminder" keeps every file, the failed take's row, and the
// file manager reached only for real folders.
#include "tests/Kestrova/recording/panel/fake_recording_session.h"
#include "tests/support/accessible_menu.h"
#include "tests/support/temp_dir.h"

#include "Kestrova/recording/recording_session.h"
#include "Kestrova/recording/review/recording_recovery_notices.h"
#include "Kestrova/recording/storage/take_folders.h"
#include "Kestrova/recording/review/recording_review_parts.h"
#include "Kestrova/kit/file_revealer.h"
#include "Kestrova/kit/live_preferences.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include <sys/stat.h>

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// Revealer that records each path it is asked to reveal or open and always reports success. Tests
// can then check which folder a control asked for without starting a file manager.
class FakeRevealer final : public app::FileRevealer {
public:
    bool revealFile(const fs::path& file) override
    {
        files.push_back(file);
        return true;
    }
    bool openFolder(const fs::path& folder) override
    {
        folders.push_back(folder);
        return true;
    }
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
};

// Fixture with preferences kept in a temporary directory, a fake session whose state tests set
// directly through change, and the recording revealer.
class RecordingNoticesTest : public ::testing::Test {
protected:
    TempDir dir;
    presets::Preferences store{dir / "preferences.json"};
    app::LivePreferences preferences{store};
    FakeRecordingSession session;
    FakeRevealer revealer;

    // Each folder gets one segment file, so it is not empty and a test can check later that its
    // files survive.
    fs::path makeFolder(const std::string& name)
    {
        const fs::path folder = dir / name;
        fs::create_directories(folder);
        std::ofstream(folder / "segment-00001.mp4") << "data";
        return folder;
    }
    // The texts of the menu's actions, in menu order.
    static std::vector<QString> titles(const QMenu* menu)
    {
        std::vector<QString> result;
        for (const QAction* action : menu->actions())
            result.push_back(action->text());
        return result;
    }
};

TEST_F(RecordingNoticesTest, UnfinishedTakesMenuCountsListsInOrderAndRecoversTheChosenOne)
{
    // b is made and listed before a, so the expected order follows the session's list rather than
    // the names.
    const fs::path b = makeFolder("take-b"), a = makeFolder("take-a");
    session.change([&](auto& s) { s.unfinishedTakes = {b, a}; });
    app::RecordingUnfinishedTakesMenu menu(session, preferences);
    // The count in the title follows the number of unfinished takes: two takes give "(2)".
    EXPECT_EQ(menu.text(), QStringLiteral("Unfinished recordings (2)"));
    EXPECT_EQ(menu.accessibleName(), menu.text()) << "the chevron is not read";
    EXPECT_EQ(titles(menu.menu()), (std::vector<QString>{QString::fromStdString(b.string()),
                                                          QString::fromStdString(a.string())}));
    // Triggering the second entry recovers a, the second path in the session's list. Events are
    // processed first so that work queued by the trigger has run before the check.
    menu.menu()->actions()[1]->trigger();
    QApplication::processEvents();
    EXPECT_EQ(session.recovered, std::vector<fs::path>{a});

    // The same menu updates in place when the session changes: one take gives "(1)" and a single
    // action.
    session.change([&](auto& s) { s.unfinishedTakes = {b}; });
    EXPECT_EQ(menu.text(), QStringLiteral("Unfinished recordings (1)"));
    EXPECT_EQ(menu.menu()->actions().size(), 1);
}

// A screen reader's "show menu" opens both recovery menus, as a click does.
TEST_F(RecordingNoticesTest, RecoveryMenusOpenThroughTheirAccessibleAction)
{
    const fs::path take = makeFolder("take"), leftover = makeFolder("leftover");
    session.change([&](auto& s) {
        s.unfinishedTakes = {take};
        s.cleanupDirectories = {leftover};
    });
    QWidget window;
    // Both menus are children of one window. The cleanup menu is moved below the takes menu by the
    // takes menu's size hint, so the two do not overlap on screen.
    auto* takes = new app::RecordingUnfinishedTakesMenu(session, preferences, &window);
    auto* cleanup = new app::RecordingCleanupMenu(session, revealer, preferences, &window);
    cleanup->move(0, takes->sizeHint().height());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (QToolButton* button : {static_cast<QToolButton*>(takes), static_cast<QToolButton*>(cleanup)}) {
        SCOPED_TRACE(button->text().toStdString());
        // An empty string from accessibleShowMenuProblem means the button's accessible show-menu
        // action worked.
        EXPECT_EQ(accessibleShowMenuProblem(button), "");
    }
}

// Over the takes the session finds on disk at launch: a take folder whose take.json is a link
// (which recovery would refuse) is not offered; its own manifest's take is.
TEST_F(RecordingNoticesTest, UnfinishedTakesMenuLeavesOutATakeWhoseManifestIsALink)
{
    const fs::path root = dir / "root";
    // A private root holds two take folders. own gets a real take.json with mode 0600, and linked
    // gets a take.json that is a symbolic link to own's file.
    ASSERT_TRUE(app::recording_folders::ensurePrivateRoot(root));
    const auto own = app::recording_folders::makeTakeFolder(root);
    const auto linked = app::recording_folders::makeTakeFolder(root);
    ASSERT_TRUE(own && linked);
    std::ofstream(*own / "take.json") << "{}";
    ::chmod((*own / "take.json").c_str(), 0600);
    fs::create_symlink(*own / "take.json", *linked / "take.json");

    // The initial state is loaded from the take folders under root, and its unfinished takes are
    // handed to the fake session unchanged.
    const app::RecordingSessionState found = app::RecordingSession::loadInitialState(store, root);
    session.change([&](auto& s) { s.unfinishedTakes = found.unfinishedTakes; });
    app::RecordingUnfinishedTakesMenu menu(session, preferences);
    EXPECT_EQ(menu.text(), QStringLiteral("Unfinished recordings (1)"));
    EXPECT_EQ(titles(menu.menu()), std::vector<QString>{QString::fromStdString(own->string())});
}

// The submenu is titled with the folder's name; its actions use the whole path.
TEST_F(RecordingNoticesTest, RemoveReminderDropsOnlyTheReminderAndKeepsTheFiles)
{
    const fs::path folder = makeFolder("take-1");
    session.change([&](auto& s) { s.cleanupDirectories = {folder}; });
    app::RecordingCleanupMenu menu(session, revealer, preferences);
    EXPECT_EQ(menu.text(), QStringLiteral("Saved recording files (1)"));
    ASSERT_EQ(menu.menu()->actions().size(), 1);
    // Each reminder is a submenu of the cleanup menu, holding that folder's two actions.
    QMenu* entry = menu.menu()->actions()[0]->menu();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->title(), QStringLiteral("take-1"));
    ASSERT_EQ(titles(entry), (std::vector<QString>{QStringLiteral("Reveal temporary files"),
                                                   QStringLiteral("Remove reminder")}));
    EXPECT_EQ(entry->actions()[1]->toolTip(), QStringLiteral("Removes only this reminder. Files are not deleted."));

    // Reveal opens the folder itself through openFolder, so the path is recorded in folders rather
    // than files.
    entry->actions()[0]->trigger();
    EXPECT_EQ(revealer.folders, std::vector<fs::path>{folder});
    // Remove reminder dismisses the folder in the session after events are processed. The list
    // empties and the count drops to 0, but the segment file is still on disk.
    entry->actions()[1]->trigger();
    QApplication::processEvents();
    EXPECT_EQ(session.dismissedCleanups, std::vector<fs::path>{folder});
    EXPECT_TRUE(session.state().cleanupDirectories.empty());
    EXPECT_EQ(menu.text(), QStringLiteral("Saved recording files (0)"));
    EXPECT_TRUE(fs::is_regular_file(folder / "segment-00001.mp4"));
}

TEST_F(RecordingNoticesTest, RecoveryRowRevealsRetriesAndOnlyAsksToDiscard)
{
    // A failed take with a recovery folder and the guide open, the state in which the recovery row
    // offers Reveal, Retry and Discard.
    const fs::path folder = makeFolder("failed-take");
    session.change([&](auto& s) {
        s.phase = app::RecordingPhase::failed;
        s.recoveryDirectory = folder;
        s.showingGuide = true;
    });
    app::RecordingRecoveryActions row(session, revealer, preferences);
    EXPECT_EQ(row.revealButton()->objectName(), QStringLiteral("recording.recovery.reveal"));
    EXPECT_EQ(row.retryButton()->objectName(), QStringLiteral("recording.recovery.retry"));
    EXPECT_EQ(row.discardButton()->objectName(), QStringLiteral("recording.discard"));
    QTest::mouseClick(row.revealButton(), Qt::LeftButton);
    EXPECT_EQ(revealer.folders, std::vector<fs::path>{folder});
    QTest::mouseClick(row.retryButton(), Qt::LeftButton);
    EXPECT_EQ(session.recovered, std::vector<fs::path>{folder});
    // Discard only raises the discard question and closes the guide. Nothing is confirmed and the
    // folder stays until the answer.
    QTest::mouseClick(row.discardButton(), Qt::LeftButton);
    EXPECT_EQ(session.state().confirmation, app::RecordingConfirmation::discard);
    EXPECT_FALSE(session.state().showingGuide) << "the question closes the guide";
    EXPECT_TRUE(session.confirmed.empty()) << "nothing is discarded before the answer";
    EXPECT_TRUE(fs::is_directory(folder));

    // While the application's quit waits for its answer, Discard asks nothing.
    session.change([](auto& s) { s.confirmation.reset(); });
    // The confirmation is cleared both before and after requestQuit. After the click, any
    // confirmation present could come only from Discard.
    session.requestQuit([](bool) {});
    session.change([](auto& s) { s.confirmation.reset(); });
    QTest::mouseClick(row.discardButton(), Qt::LeftButton);
    EXPECT_FALSE(session.state().confirmation);
}

// The file manager is asked only for a directory itself: a link to one, a file or a missing
// folder opens nothing.
TEST_F(RecordingNoticesTest, RevealerOpensOnlyRealFolders)
{
    const fs::path folder = makeFolder("temporary");
    fs::create_directory_symlink(folder, dir / "link");
    // The real recording revealer, built with nullptr, rather than the fake.
    const auto revealer = app::makeRecordingFileRevealer(nullptr);
    // Refused, each returning false: a link to a folder, a regular file, a missing folder and a
    // relative path. revealFile also refuses the link.
    EXPECT_FALSE(revealer->openFolder(dir / "link"));
    EXPECT_FALSE(revealer->openFolder(folder / "segment-00001.mp4"));
    EXPECT_FALSE(revealer->openFolder(dir / "missing"));
    EXPECT_FALSE(revealer->openFolder("relative/folder"));
    EXPECT_FALSE(revealer->revealFile(dir / "link"));
    // Accepted: the real folder for openFolder and a regular file inside it for revealFile.
    EXPECT_TRUE(revealer->openFolder(folder));
    EXPECT_TRUE(revealer->revealFile(folder / "segment-00001.mp4"));
}

} // namespace
} // namespace kestrova::test
