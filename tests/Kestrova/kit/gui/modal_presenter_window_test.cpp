// The presenter with real windows on the X server: a dialog hidden without an answer is
// answered as cancelled and lets the next one show, a request over a window that is shown
// but not yet on screen opens once the window is exposed, and Escape on an alert releases
// the presenter for the requests after it.
#include "Kestrova/kit/alerts.h"
#include "Kestrova/kit/modal_presenter.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTest>

#include <string>
#include <vector>

namespace kestrova::app {
namespace {

// True only on X11; each test skips elsewhere.
bool hasDisplay()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The dialog is created under `parent` and named, so the test can tell which request is showing.
QDialog* namedDialog(QWidget* parent, const char* name)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QString::fromUtf8(name));
    return dialog;
}

TEST(ModalPresenterWindows, ADialogHiddenWithoutAnAnswerIsCancelledAndTheNextShows)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X server";
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ModalPresenter presenter;
    std::vector<std::string> events;
    // Both requests are queued before any is answered. Only "first" shows, and "second" waits
    // behind it.
    for (const char* name : {"first", "second"}) {
        presenter.present(
            &window, [name](QWidget* parent) { return namedDialog(parent, name); },
            [&events, name](QDialog* dialog, int result) {
                // Records the name, whether a dialog came back, and the result, e.g. "first dialog
                // 0".
                events.push_back(std::string(name) + (dialog ? " dialog " : " null ") + std::to_string(result));
            });
    }
    ASSERT_NE(presenter.currentDialog(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(presenter.currentDialog()));
    // Hiding the dialog gives no accept or reject. The presenter must still answer it, here with
    // 0, the QDialog::Rejected value.
    presenter.currentDialog()->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.empty(); }, 5000));
    EXPECT_EQ(events, std::vector<std::string>{"first dialog 0"});
    ASSERT_NE(presenter.currentDialog(), nullptr);
    EXPECT_EQ(presenter.currentDialog()->objectName(), "second");
    EXPECT_TRUE(QTest::qWaitForWindowExposed(presenter.currentDialog()));

    // An answer given the ordinary way is not answered twice.
    presenter.currentDialog()->accept();
    // A zero wait runs pending events, so a second answer to "second", had one been queued, would
    // be recorded before the check.
    QTest::qWait(0);
    EXPECT_EQ(events, (std::vector<std::string>{"first dialog 0", "second dialog 1"}));
    EXPECT_EQ(presenter.currentDialog(), nullptr);
}

TEST(ModalPresenterWindows, ARequestOverAWindowNotYetOnScreenOpensOnceItIsExposed)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X server";
    QWidget window;
    window.show();
    // Right after show(), before the event loop runs, the window is not yet exposed. The test
    // depends on catching it in that state.
    ASSERT_FALSE(window.windowHandle()->isExposed()) << "the X server answered before the event loop ran";
    ModalPresenter presenter;
    QDialog* presented = nullptr;
    // The presented signal hands over the dialog once the presenter actually opens it.
    QObject::connect(&presenter, &ModalPresenter::presented, &presenter, [&](QDialog* d) { presented = d; });
    presenter.present(&window, [](QWidget* parent) { return namedDialog(parent, "sheet"); }, {});
    // The window is not yet exposed, so the request is held and no dialog is current.
    EXPECT_EQ(presenter.currentDialog(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return presented != nullptr; }, 5000));
    EXPECT_EQ(presented->parentWidget(), &window);
    EXPECT_EQ(presented->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(presented));
    presented->reject();
}

TEST(ModalPresenterWindows, EscapeOnAnAlertReleasesThePresenter)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X server";
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ModalPresenter presenter;
    // Built without a scale callable, unlike in the cannot-open test.
    QtAlerts alerts(presenter);
    std::vector<int> responses;
    // Three alerts in a row: each can show at once only if Escape on the one before it released
    // the presenter.
    for (int i = 0; i < 3; ++i) {
        alerts.showAlert(&window,
                         AlertRequest{.title = QStringLiteral("Add all videos?"),
                                      .informativeText = {},
                                      .buttons = {QStringLiteral("Add"), QStringLiteral("Cancel")}},
                         [&responses](int response) { responses.push_back(response); });
        auto* box = qobject_cast<QMessageBox*>(presenter.currentDialog());
        ASSERT_NE(box, nullptr) << "request " << i;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        QTest::keyClick(box, Qt::Key_Escape);
        // After Escape the presenter is already free, with no event loop run in between.
        EXPECT_EQ(presenter.currentDialog(), nullptr);
    }
    // Each of the three responses is kAlertFirstButtonResponse + 1, the value after the first
    // button's, and "Cancel" is second in the button list.
    EXPECT_EQ(responses, (std::vector<int>(3, kAlertFirstButtonResponse + 1)));
}

} // namespace
} // namespace kestrova::app
