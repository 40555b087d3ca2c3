// The Choose Computer sheet as a user sees it: searching, listing, signing in and failing, with
// screenshots of each state in <build>/artifacts/; and the Output section's button that opens
// it and takes the mounted share as the custom folder.
#include "Kestrova/kit/default_button_policy.h"
#include "Kestrova/queue/output_settings_section.h"
#include "Kestrova/queue/remote/remote_computer_browser_view.h"

#include "tests/Kestrova/output/output_test_support.h"
#include "tests/Kestrova/queue/remote/remote_fakes.h"
#include "tests/support/artifacts.h"
#include "tests/support/presented_dialog.h"
#include "tests/support/screen_reader_actions.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <errno.h>

#include <future>

namespace kestrova::app {
namespace {

using test::FakeBrowser;
using test::FakeMounter;

// Reported as attic then Studio, the two computers put Studio in row 1 of the list.
const DiscoveredComputer kStudio{"Studio", "local", 2};
const DiscoveredComputer kAttic{"attic", "local", 0};

// Work the sheet posts, including sign-in requests passed through the prompt bridge, waits in the
// ManualExecutor until the test drains it. Paths the view model reports as mounted collect in the
// mounted vector.
struct RemoteSheetTest : ::testing::Test {
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    std::shared_ptr<FakeMounter> mounter = std::make_shared<FakeMounter>();
    std::shared_ptr<MountPromptBridge> prompts = std::make_shared<MountPromptBridge>(executor);
    std::shared_ptr<base::OwnedThreads> threads = std::make_shared<base::OwnedThreads>();
    std::vector<std::filesystem::path> mounted;

    // Each call hands out the same shared fakes, so a sheet opened by the Output section talks to
    // the fakes the test drives.
    RemoteComputerViewModel::Services services() { return {browser, mounter, prompts, executor, threads}; }

    // The view model's completion callback appends to mounted; the sheet is shown at the given
    // text scale, and the helper waits until it is exposed.
    std::unique_ptr<RemoteComputerBrowserView> showSheet(double uiScale = 1.0)
    {
        auto model = std::make_unique<RemoteComputerViewModel>(
            services(), [this](const std::filesystem::path& path) { mounted.push_back(path); });
        auto sheet = std::make_unique<RemoteComputerBrowserView>(std::move(model), uiScale);
        sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        return sheet;
    }

    // Lookups go by object name, and a missing widget fails the test with that name.
    template <typename T>
    T* child(QWidget& parent, const char* name)
    {
        auto* found = parent.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Pending events run first so the latest state is painted, and adjustSize fits the sheet to
    // its content before the grab is saved as PNG in the artifacts folder.
    void screenshot(QWidget& sheet, const char* name)
    {
        QApplication::processEvents();
        sheet.adjustSize();
        ASSERT_TRUE(sheet.grab().save(QString::fromStdString((kestrova::test::artifacts() / name).string()), "PNG"));
    }

    // Mounts and prompts answer from other threads, so this waits until the executor holds work,
    // runs it on the test thread, then processes events so widgets show the result.
    void deliver()
    {
        ASSERT_TRUE(kestrova::test::waitUntil([&] { return executor->pending() > 0; }));
        executor->drain();
        QApplication::processEvents();
    }
};

// The busy bars (searching, connecting) are read by name as busy, with no value a screen reader
// could change.
TEST_F(RemoteSheetTest, ScreenReadersHearTheBusyBarsByNameWithNothingToChange)
{
    // One bar is for searching and one for connecting.
    auto sheet = showSheet();
    const auto bars = sheet->findChildren<QProgressBar*>();
    ASSERT_EQ(bars.size(), 2);
    QStringList names;
    for (QProgressBar* bar : bars) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(bar);
        ASSERT_NE(face, nullptr);
        names << face->text(QAccessible::Name);
        EXPECT_EQ(face->role(), QAccessible::ProgressBar);
        EXPECT_TRUE(face->state().busy);
        // Filtering the listed actions by "crease" catches any increase or decrease action; none
        // may exist.
        EXPECT_EQ(kestrova::test::screenReaderActions(face).filter(QStringLiteral("crease")), QStringList());
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("Searching for computers"), QString::fromUtf8("Connecting\u2026")}));
}

TEST_F(RemoteSheetTest, SearchingListingSigningInAndFailing)
{
    auto sheet = showSheet();
    // The browser starts as the sheet opens, and until results come only the searching label
    // shows.
    ASSERT_EQ(browser->starts, 1);
    auto* list = child<QListWidget>(*sheet, "remoteComputerList");
    auto* searching = child<QLabel>(*sheet, "remoteSheetSearching");
    auto* error = child<QLabel>(*sheet, "remoteSheetError");
    EXPECT_TRUE(searching->isVisible());
    EXPECT_EQ(searching->text(), QStringLiteral("No computers found yet. Make sure SMB file sharing is on."));
    EXPECT_FALSE(list->isVisible());
    screenshot(*sheet, "remote_sheet_searching.png");

    // Results from the browser swap the searching label for the list.
    browser->results({kAttic, kStudio});
    QApplication::processEvents();
    ASSERT_TRUE(list->isVisible());
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("Studio"));
    screenshot(*sheet, "remote_sheet_listing.png");

    // Return on a row mounts it; the rows are disabled while it runs.
    list->setFocus();
    list->setCurrentRow(1);
    QTest::keyClick(list, Qt::Key_Return);
    // Mounting runs off the UI thread, so this waits for the mounter to receive one pick.
    ASSERT_TRUE(mounter->waitForPick(1));
    EXPECT_EQ(mounter->picked.front(), kStudio);
    EXPECT_FALSE(list->isEnabled());
    EXPECT_TRUE(child<QLabel>(*sheet, "remoteSheetConnecting")->isVisible());

    // The mount asks for a password: the sheet shows the sign-in, masked, not remembered.
    auto asked = std::async(std::launch::async, [&] {
        // askPassword blocks its caller until the sheet answers, so it runs on another thread
        // while deliver() shows the request.
        return prompts->askPassword({"studio.local", "Password required for share media on studio.local", "", ""});
    });
    deliver();
    auto* password = child<QLineEdit>(*sheet, "remoteSignInPassword");
    auto* remember = child<QCheckBox>(*sheet, "remoteSignInRemember");
    ASSERT_TRUE(password->isVisible());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // The remember box starts unchecked and the domain field starts filled with WORKGROUP.
    EXPECT_FALSE(remember->isChecked());
    EXPECT_EQ(child<QLineEdit>(*sheet, "remoteSignInDomain")->text(), QStringLiteral("WORKGROUP"));
    QTest::keyClicks(child<QLineEdit>(*sheet, "remoteSignInUser"), QStringLiteral("anna"));
    QTest::keyClicks(password, QStringLiteral("hunter2"));
    screenshot(*sheet, "remote_sheet_signing_in.png");
    QTest::keyClick(password, Qt::Key_Return);
    auto answer = asked.get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->user, "anna");
    EXPECT_EQ(answer->password, "hunter2");
    // Answering clears the password field and hides the sign-in.
    EXPECT_TRUE(password->text().isEmpty());
    QApplication::processEvents();
    EXPECT_FALSE(password->isVisible());

    // A declined mount re-enables the rows and shows the sentence remoteComputerErrorMessage gives
    // for EACCES.
    mounter->finish(std::unexpected(RemoteComputerError::mountFailed(EACCES)));
    deliver();
    EXPECT_TRUE(list->isEnabled());
    ASSERT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Sign-in was declined. Check the account and password."));
    screenshot(*sheet, "remote_sheet_error.png");

    // Escape closes the sheet and stops the browser and any mount.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(browser->stops, 1);
    // Closing may cancel the mounter more than once, so at least one cancel is required.
    EXPECT_GE(mounter->cancels, 1);
    // Threads the sheet started are joined before the fixture's fakes are destroyed.
    threads->joinAll();
}

// The sheet opens with no button focused, and Return, whatever has the focus, neither cancels
// it nor stops the search: it has no default button. Escape and Space on Cancel close it.
TEST_F(RemoteSheetTest, ReturnNeverCancelsTheSheet)
{
    keepReturnForDefaultButtons(); // as the app does
    struct Case {
        double scale;
        Qt::Key closing;
        const char* picture;
    };
    // One run closes with Escape at scale 1 and one with Space on Cancel at scale 2, each saving
    // its own screenshot.
    for (const Case& c : {Case{1.0, Qt::Key_Escape, "remote_sheet_opened-1.0x.png"},
                          Case{2.0, Qt::Key_Space, "remote_sheet_opened-2.0x.png"}}) {
        const Qt::Key closing = c.closing;
        SCOPED_TRACE(closing == Qt::Key_Escape ? "Escape" : "Space on Cancel");
        // The fake browser is shared by both runs, so its stop count restarts for each.
        browser->stops = 0;
        auto sheet = showSheet(c.scale);
        sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
        auto* cancel = child<QPushButton>(*sheet, "remoteSheetCancel");
        EXPECT_NE(QApplication::focusWidget(), cancel) << "the sheet opened with the focus on Cancel";
        screenshot(*sheet, c.picture);
        // Return goes to whichever widget has the focus, or to the sheet if none does.
        QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : sheet.get();
        QTest::keyClick(focused, Qt::Key_Return);
        cancel->setFocus(Qt::TabFocusReason);
        // Return and Enter on a focused Cancel must not click it either.
        QTest::keyClick(cancel, Qt::Key_Return);
        QTest::keyClick(cancel, Qt::Key_Enter);
        QApplication::processEvents();
        EXPECT_TRUE(sheet->isVisible()) << "Return closed the sheet";
        // No stop means the search kept running through every Return.
        EXPECT_EQ(browser->stops, 0);
        QTest::keyClick(cancel, closing);
        // Cancel's shortcut clicks it after a short show of the press.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, 5000));
        EXPECT_EQ(browser->stops, 1);
    }
    threads->joinAll();
}

TEST_F(RemoteSheetTest, TheOutputSectionUsesTheMountedShareAndClosesTheSheet)
{
    kestrova::test::TempDir dir;
    const std::filesystem::path share = dir / "share";
    std::filesystem::create_directories(share);
    auto waiting = std::make_shared<kestrova::test::WaitingExecutor>();
    ModalPresenter presenter;
    // The factory ignores the thread set the section passes and returns the fixture's fakes.
    OutputSettingsSection section({.preferences = kestrova::test::makePreferences(dir),
                                   .executor = waiting,
                                   .folderChooser = nullptr,
                                   .uiScale = 1.0,
                                   .presenter = &presenter,
                                   .remoteServices = [this](std::shared_ptr<base::OwnedThreads>) { return services(); }});
    // The custom folder mode is selected before showing, and the button is then expected visible
    // and enabled.
    section.findChild<QRadioButton*>(QStringLiteral("outputMode_customFolder"))->click();
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    auto* button = child<QPushButton>(section, "chooseComputerButton");
    ASSERT_TRUE(button->isVisible());
    ASSERT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("Choose Computer…"));
    button->click();
    // The sheet is found through the presenter by object name; the QPointer turns null if the
    // sheet is deleted, which the closing wait accepts as closed.
    QPointer<QDialog> sheet = kestrova::test::presentedDialog(presenter, QStringLiteral("remoteComputerSheet"));
    ASSERT_TRUE(sheet);

    browser->results({kStudio});
    QApplication::processEvents();
    auto* list = child<QListWidget>(*sheet, "remoteComputerList");
    // The click lands at the centre of the first row, in viewport coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    ASSERT_TRUE(mounter->waitForPick(1));
    // The mount finishes with the temporary share folder, and deliver() runs the completion on the
    // UI side.
    mounter->finish(share);
    deliver();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet || !sheet->isVisible(); }, 10000));
    // The section's folder label carries the full path of the share in its tooltip.
    EXPECT_EQ(child<QLabel>(section, "outputFolderPath")->toolTip(), QString::fromStdString(share.string()));
    threads->joinAll();
}

// A computer with several shares asks which one: at either text size the list grows with its
// rows, so four names show whole without scrolling, and the sheet stays on a 1920×1080 screen.
struct RemoteShareListTest : RemoteSheetTest, ::testing::WithParamInterface<double> {};

TEST_P(RemoteShareListTest, TheShareListGrowsWithTheTextSize)
{
    // The parameter is the text scale, 1.0 or 2.0.
    const double scale = GetParam();
    auto sheet = showSheet(scale);
    browser->results({kStudio});
    QApplication::processEvents();
    auto* computers = child<QListWidget>(*sheet, "remoteComputerList");
    computers->setFocus();
    computers->setCurrentRow(0);
    QTest::keyClick(computers, Qt::Key_Return);
    ASSERT_TRUE(mounter->waitForPick(1));
    auto asked = std::async(std::launch::async,
                            [&] { return prompts->chooseShare({"media", "archive", "projects", "scratch"}); });
    deliver();
    auto* shares = child<QListWidget>(*sheet, "remoteShareList");
    ASSERT_TRUE(shares->isVisible());
    ASSERT_EQ(shares->count(), 4);
    // The sheet grows through a posted layout request and the X server's answer to the resize;
    // the check below says so if it never does.
    (void)QTest::qWaitFor([&] { return sheet->height() >= sheet->heightForWidth(sheet->width()); }, 5000);
    // Four rows need at least 100 pixels per unit of scale.
    EXPECT_GE(shares->height(), 100 * scale);
    const QRect last = shares->visualItemRect(shares->item(3));
    // The last row's rectangle lying wholly inside the viewport means all four show without
    // scrolling.
    EXPECT_TRUE(shares->viewport()->rect().contains(last))
        << "the last share is cut off at " << last.bottom() << " of " << shares->viewport()->height();
    // The frame, title bar included, must fit the 1080-pixel screen height.
    EXPECT_LE(sheet->frameGeometry().height(), 1080);
    EXPECT_GE(sheet->height(), sheet->heightForWidth(sheet->width())) << "every row shown gets its room";
    // As laid out: the helper's adjustSize() would stop the window at two thirds of the screen.
    const auto shot = kestrova::test::artifacts() / (scale == 1.0 ? "remote_sheet_shares_100.png" : "remote_sheet_shares_200.png");
    EXPECT_TRUE(sheet->grab().save(QString::fromStdString(shot.string()), "PNG"));

    shares->setFocus();
    shares->setCurrentRow(2);
    QTest::keyClick(shares, Qt::Key_Return);
    // Return on row 2 answers chooseShare with the third name offered.
    EXPECT_EQ(asked.get(), std::optional<std::string>("projects"));
    // Rejecting closes the sheet before its threads are joined.
    sheet->reject();
    threads->joinAll();
}

// The name generator gives Scale100 for 1.0 and Scale200 for any other value.
INSTANTIATE_TEST_SUITE_P(Scales, RemoteShareListTest, ::testing::Values(1.0, 2.0),
                         [](const auto& info) { return info.param == 1.0 ? "Scale100" : "Scale200"; });

} // namespace
} // namespace kestrova::app
