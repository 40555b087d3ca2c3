// The messages that say the desktop could not open a page or show a file's place: Escape closes
// them as OK does, and Return copies what they show (their default button), under the plain
// platform theme and GNOME's alike (the "gnome/" registration).
#include "Kestrova/kit/alerts.h"
#include "Kestrova/kit/cannot_open.h"
#include "Kestrova/kit/default_button_policy.h"
#include "Kestrova/kit/modal_presenter.h"
#include "tests/support/artifacts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTest>

#include <functional>

namespace kestrova::app {
namespace {

// One message case: `name` labels the trace, `file` forms the screenshot name, `tell` raises the
// message over a parent window, and `shown` is the text that Return must leave on the clipboard.
struct Message {
    const char* name;
    const char* file;
    std::function<void(Alerts&, QWidget*)> tell;
    QString shown;
};

const Message kMessages[] = {
    {"page", "page", [](Alerts& a, QWidget* w) { tellCannotOpenPage(a, w, QUrl(QStringLiteral("https://example.org/help"))); },
     QStringLiteral("https://example.org/help")},
    {"file manager", "file-manager", [](Alerts& a, QWidget* w) { tellCannotShowInFileManager(a, w, "/tmp/clip.mp4"); },
     QStringLiteral("/tmp/clip.mp4")},
};

TEST(CannotOpen, EscapeClosesTheMessageAndReturnCopies)
{
    // The test runs only on the xcb platform, where real windows take focus and keys; on any other
    // platform, such as offscreen, it is skipped.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X server";
    keepReturnForDefaultButtons(); // as the app does
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ModalPresenter presenter;
    // Each message is raised at scale 1.0 and at 2.0 through the callable that QtAlerts takes.
    // Each screenshot is therefore saved twice, once with the suffix "-1.0x" and once with
    // "-2.0x".
    for (const double scale : {1.0, 2.0}) {
        QtAlerts alerts(presenter, [scale] { return scale; });
        const std::string suffix = scale == 1.0 ? "-1.0x" : "-2.0x";
        for (const Message& message : kMessages) {
            for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
                SCOPED_TRACE(std::string(message.name) + suffix + (key == Qt::Key_Escape ? " / Escape" : " / Return"));
                // Seeding the clipboard with "before" lets the test tell the two keys apart:
                // Escape must leave the clipboard untouched, and Return must replace its text with
                // `shown`.
                QGuiApplication::clipboard()->setText(QStringLiteral("before"));
                message.tell(alerts, &window);
                auto* box = qobject_cast<QMessageBox*>(presenter.currentDialog());
                ASSERT_NE(box, nullptr);
                ASSERT_TRUE(QTest::qWaitForWindowActive(box));
                if (key == Qt::Key_Escape) {
                    // Only the Escape pass saves a screenshot, so each message and scale gives one
                    // file, e.g. "cannot-open-page-2.0x.png".
                    const auto file = test::artifacts() / (std::string("cannot-open-") + message.file + suffix + ".png");
                    EXPECT_TRUE(box->grab().save(QString::fromStdString(file.string())));
                }
                // The key goes to whatever widget has the focus, as a user's key would, and falls
                // back to the box when nothing has it.
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box, key);
                EXPECT_TRUE(QTest::qWaitFor([&] { return presenter.currentDialog() == nullptr; }, 2000))
                    << "the message stays open";
                EXPECT_EQ(QGuiApplication::clipboard()->text(),
                          key == Qt::Key_Return ? message.shown : QStringLiteral("before"));
                // If the message stayed open after a failed check, rejecting it here keeps it from
                // blocking the next case in the presenter.
                if (presenter.currentDialog())
                    presenter.currentDialog()->reject();
            }
        }
    }
}

} // namespace
} // namespace kestrova::app
