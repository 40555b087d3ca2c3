/*
 * Tests a presenter that shows dialogs one at a time in arrival order and builds each dialog only
 * when its turn comes. Each request's completion receives the dialog and its result. A request
 * whose window is destroyed answers with a null dialog and result 0. A sheet takes its turn in the
 * queue but, once open, leaves the queue free for later requests. It also checks the alert and
 * folder-panel front ends built on this presenter: alert buttons answer from 1000 upward, and the
 * folder panel answers with a path or nullopt.
 */
#include "Kestrova/kit/alerts.h"
#include "Kestrova/kit/qt_folder_chooser.h"
#include "Kestrova/kit/modal_presenter.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

namespace kestrova::app {
namespace {

// The object name lets each test tell which request's dialog is current; the parent is whatever
// the presenter passes, which is null for requests without a window.
QDialog* namedDialog(QWidget* parent, const QString& name)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name);
    return dialog;
}

TEST(ModalPresenter, ShowsOneAtATimeInArrivalOrder)
{
    ModalPresenter presenter;
    std::vector<std::string> events;
    // All three requests are queued before any dialog closes. Only the first factory runs at once,
    // so "open second" appears in events only after "done first 1".
    for (const char* name : {"first", "second", "third"}) {
        presenter.present(
            nullptr,
            [&events, name](QWidget* parent) {
                events.push_back(std::string("open ") + name);
                return namedDialog(parent, QString::fromUtf8(name));
            },
            [&events, name](QDialog* dialog, int result) {
                ASSERT_NE(dialog, nullptr);
                events.push_back(std::string("done ") + name + " " + std::to_string(result));
            });
    }
    ASSERT_NE(presenter.currentDialog(), nullptr);
    EXPECT_EQ(presenter.currentDialog()->objectName(), "first");
    EXPECT_TRUE(presenter.currentDialog()->isVisible());
    // Three were queued and one is on screen, so two are waiting.
    EXPECT_EQ(presenter.pendingCount(), 2u);
    // Accepting gives result 1, and the next dialog is shown before accept returns, because
    // currentDialog is already "second" on the following line.
    presenter.currentDialog()->accept();
    EXPECT_EQ(presenter.currentDialog()->objectName(), "second");
    presenter.currentDialog()->reject();
    // A custom code such as 7 reaches the completion unchanged; with the queue now empty,
    // currentDialog becomes null.
    presenter.currentDialog()->done(7);
    EXPECT_EQ(presenter.currentDialog(), nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"open first", "done first 1", "open second", "done second 0",
                                                "open third", "done third 7"}));
}

TEST(ModalPresenter, CompletionThatPresentsAgainWaitsForItsTurn)
{
    ModalPresenter presenter;
    std::vector<std::string> events;
    presenter.present(
        nullptr, [](QWidget* parent) { return namedDialog(parent, "ask"); },
        [&](QDialog*, int) {
            events.push_back("ask done");
            // This request is made from inside a completion, so it joins the back of the queue
            // behind "waiting" and is not shown yet, which is why the callback sees no current
            // dialog.
            presenter.present(
                nullptr, [](QWidget* parent) { return namedDialog(parent, "follow-up"); },
                [&](QDialog*, int) { events.push_back("follow-up done"); });
            // Queued behind the already waiting request, not shown from inside this callback.
            events.push_back(presenter.currentDialog() ? "something shown" : "nothing shown");
        });
    presenter.present(
        nullptr, [](QWidget* parent) { return namedDialog(parent, "waiting"); },
        [&](QDialog*, int) { events.push_back("waiting done"); });
    presenter.currentDialog()->accept();
    // The request that was already waiting is shown before the follow-up made during the callback.
    EXPECT_EQ(presenter.currentDialog()->objectName(), "waiting");
    presenter.currentDialog()->accept();
    EXPECT_EQ(presenter.currentDialog()->objectName(), "follow-up");
    presenter.currentDialog()->accept();
    EXPECT_EQ(events, (std::vector<std::string>{"ask done", "nothing shown", "waiting done", "follow-up done"}));
}

TEST(ModalPresenter, WindowGoneAnswersCancelled)
{
    // Declared first, so it is destroyed last, after the presenter and both windows whose teardown
    // still calls the completions.
    std::vector<std::string> events; // outlives the windows, whose going still answers
    ModalPresenter presenter;
    auto window = std::make_unique<QWidget>();
    auto other = std::make_unique<QWidget>();
    presenter.present(
        window.get(), [](QWidget* parent) { return namedDialog(parent, "sheet"); },
        [&](QDialog* dialog, int result) {
            events.push_back(std::string("sheet ") + (dialog ? "dialog " : "null ") + std::to_string(result));
        });
    presenter.present(
        window.get(), [&](QWidget* parent) {
            events.push_back("never built");
            return namedDialog(parent, "late");
        },
        [&](QDialog* dialog, int result) {
            events.push_back(std::string("late ") + (dialog ? "dialog " : "null ") + std::to_string(result));
        });
    presenter.present(
        other.get(), [](QWidget* parent) { return namedDialog(parent, "other"); },
        [&](QDialog*, int) { events.push_back("other done"); });
    // A request given a parent window is shown window-modal on it.
    EXPECT_EQ(presenter.currentDialog()->windowModality(), Qt::WindowModal);
    window.reset(); // the sheet goes with its window; the queued request for it is dropped
    // The shown sheet answers at once with a null dialog and 0. The queued "late" request has not
    // answered yet, and its factory never ran.
    EXPECT_EQ(events, (std::vector<std::string>{"sheet null 0"}));
    // Running the event loop delivers the dropped request's answer and moves the queue on to the
    // request for the other window.
    QCoreApplication::processEvents();
    ASSERT_NE(presenter.currentDialog(), nullptr);
    EXPECT_EQ(presenter.currentDialog()->objectName(), "other");
    EXPECT_EQ(events, (std::vector<std::string>{"sheet null 0", "late null 0"}));
}

// A sheet waits for its turn, then leaves the line to what follows (its own panels, other
// alerts) and answers when it finishes or goes with its window.
TEST(ModalPresenter, ASheetWaitsItsTurnThenStaysOpenBeneathWhatFollows)
{
    std::vector<std::string> events;
    ModalPresenter presenter;
    auto window = std::make_unique<QWidget>();
    presenter.present(
        nullptr, [](QWidget* parent) { return namedDialog(parent, "alert"); },
        [&](QDialog*, int result) { events.push_back("alert " + std::to_string(result)); });
    // QPointer turns null if the dialog is deleted, so the test can tell whether the sheet has
    // been built and whether it still exists.
    QPointer<QDialog> sheet;
    presenter.presentSheet(
        window.get(),
        [&](QWidget* parent) {
            sheet = namedDialog(parent, "sheet");
            return sheet.data();
        },
        [&](QDialog* dialog, int result) {
            events.push_back(std::string("sheet ") + (dialog ? "dialog " : "null ") + std::to_string(result));
        });
    // While the alert is shown, the sheet's factory has not run; the single pending request is the
    // sheet.
    EXPECT_FALSE(sheet);
    EXPECT_EQ(presenter.pendingCount(), 1u);
    // Accepting the alert builds and shows the sheet, yet currentDialog is null, because an open
    // sheet does not occupy the presenter's current slot.
    presenter.currentDialog()->accept();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(presenter.currentDialog(), nullptr);

    // What follows opens over it at once and answers first.
    presenter.present(
        nullptr, [](QWidget* parent) { return namedDialog(parent, "panel"); },
        [&](QDialog*, int result) { events.push_back("panel " + std::to_string(result)); });
    // With the sheet still open, the next request is shown at once instead of waiting behind it.
    ASSERT_NE(presenter.currentDialog(), nullptr);
    EXPECT_EQ(presenter.currentDialog()->objectName(), "panel");
    presenter.currentDialog()->done(3);
    // The panel answered 3 before the sheet was accepted, so events record the panel before the
    // sheet.
    sheet->accept();
    EXPECT_EQ(events, (std::vector<std::string>{"alert 1", "panel 3", "sheet dialog 1"}));

    // A sheet that goes with its window answers as cancelled, once.
    events.clear();
    presenter.presentSheet(
        window.get(), [](QWidget* parent) { return namedDialog(parent, "second"); },
        [&](QDialog* dialog, int result) {
            events.push_back(std::string("second ") + (dialog ? "dialog " : "null ") + std::to_string(result));
        });
    // Destroying the window closes the second sheet, which answers once, synchronously, with a
    // null dialog and 0.
    window.reset();
    EXPECT_EQ(events, (std::vector<std::string>{"second null 0"}));
}

// Three identical alerts are queued. Buttons answer in the order listed, starting at 1000, and a
// dismissal without any button answers kAlertNoResponse.
TEST(Alerts, ButtonsAnswerInOrderFromAThousand)
{
    ModalPresenter presenter;
    QtAlerts alerts(presenter);
    std::vector<int> responses;
    // The markup-looking informative text must come back unchanged, and the box's text format is
    // checked to be plain.
    const AlertRequest request{.title = "Quit Kestrova?",
                               .informativeText = "<b>not markup</b>",
                               .buttons = {"Quit Anyway", "Cancel"},
                               .style = AlertStyle::warning};
    for (int i = 0; i < 3; ++i)
        alerts.showAlert(nullptr, request, [&](int response) { responses.push_back(response); });

    auto* box = qobject_cast<QMessageBox*>(presenter.currentDialog());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), "Quit Kestrova?");
    EXPECT_EQ(box->informativeText(), "<b>not markup</b>");
    ASSERT_EQ(box->buttons().size(), 2);
    // The first listed button is the default and the last is the escape button.
    EXPECT_EQ(box->defaultButton()->text(), "Quit Anyway");
    EXPECT_EQ(box->escapeButton()->text(), "Cancel");
    box->defaultButton()->click();
    // The first box was replaced by the second alert, so the current dialog is fetched again
    // before clicking.
    box = qobject_cast<QMessageBox*>(presenter.currentDialog());
    box->escapeButton()->click();
    // Dismissed without a button (its presenter's window closed it).
    presenter.currentDialog()->reject();
    EXPECT_EQ(responses, (std::vector<int>{1000, 1001, kAlertNoResponse}));
}

// Two folder requests are made: the first is accepted with the temporary directory and answers a
// path, and the second is rejected and answers nullopt.
TEST(FolderPanel, PanelChoosesOneFolderWithQtsOwnDialog)
{
    test::TempDir dir;
    ModalPresenter presenter;
    QtFolderChooser chooser(presenter);
    std::vector<std::optional<std::filesystem::path>> choices;
    for (int i = 0; i < 2; ++i)
        chooser.chooseFolder("Choose where the converted files go.", std::nullopt,
                             [&](std::optional<std::filesystem::path> folder) { choices.push_back(folder); });

    auto* panel = qobject_cast<QFileDialog*>(presenter.currentDialog());
    ASSERT_NE(panel, nullptr);
    // The panel is Qt's own widget dialog, not the platform's, so its options, labels and child
    // widgets can be inspected here.
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_TRUE(panel->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), "Choose");
    // The message is a child label found by its object name and shown as plain text.
    auto* message = panel->findChild<QLabel*>("folderChooserMessage");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), "Choose where the converted files go.");
    EXPECT_EQ(message->textFormat(), Qt::PlainText);

    panel->setDirectory(QString::fromStdString(dir.path().string()));
    panel->selectFile(QString::fromStdString(dir.path().string()));
    static_cast<QDialog*>(panel)->accept(); // what the Choose button does
    presenter.currentDialog()->reject();
    ASSERT_EQ(choices.size(), 2u);
    ASSERT_TRUE(choices[0].has_value());
    // canonical resolves links and dot segments, so the paths compare equal even if the dialog
    // reports the folder in a different spelling.
    EXPECT_EQ(std::filesystem::canonical(*choices[0]), std::filesystem::canonical(dir.path()));
    EXPECT_EQ(choices[1], std::nullopt);
}

} // namespace
} // namespace kestrova::app
