/*
 * Tests the desktop file revealer: which paths revealFile and openFolder accept, a FileManager1
 * request sent over the session bus, a fallback that opens the containing folder through an
 * injected opener when no service answers, and an alert offering the path to copy when that opener
 * fails as well. A fake file manager is registered under a fresh bus name per run, and the
 * fixture's opened list records every URL the fallback opener receives. Clipboard round-trips and
 * the symbol icon table are checked at the end.
 */
#include "Kestrova/kit/alerts.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/kit/file_revealer.h"
#include "Kestrova/kit/ui_icons.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QUuid>

#include <filesystem>
#include <vector>

namespace kestrova::app {
namespace {

// Answers FileManager1 calls on the session bus under a name of its own, so parallel tests
// never meet, and remembers what it was asked.
class FakeFileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Each received call as its method name followed by the URIs joined by spaces.
    QStringList calls;
public slots:
    // The second argument, the startup ID, is ignored.
    void ShowItems(const QStringList& uris, const QString&) { calls << QStringLiteral("ShowItems ") + uris.join(' '); }
    void ShowFolders(const QStringList& uris, const QString&)
    {
        calls << QStringLiteral("ShowFolders ") + uris.join(' ');
    }
};

// Gives up silently after ten seconds, so a timeout shows up as a failure in the assertion that
// follows it.
void waitFor(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// SetUp creates a regular file, a folder, and a symlink to each inside a fresh temporary
// directory.
class FileRevealerTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path file = dir / "clip.mp4";
    std::filesystem::path folder = dir / "out";
    // URLs handed to the fallback opener, in call order.
    std::vector<QUrl> opened;

    void SetUp() override
    {
        test::writeFile(file, "x");
        std::filesystem::create_directory(folder);
        std::filesystem::create_symlink(file, dir / "link.mp4");
        std::filesystem::create_symlink(folder, dir / "folder-link");
    }
    // The opener records the URL and reports success, so the fallback never goes on to an alert
    // here.
    DesktopFileRevealer::Options options(QString service)
    {
        return {.service = std::move(service), .openUrl = [this](const QUrl& url) {
                    opened.push_back(url);
                    return true;
                }};
    }
    static QUrl url(const std::filesystem::path& path)
    {
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }
};

TEST_F(FileRevealerTest, OnlyTheRightKindOfPathIsShown)
{
    // No bus: every accepted request falls back to opening a folder at once.
    DesktopFileRevealer revealer(QDBusConnection(QStringLiteral("none")), options("unused"));
    struct Case {
        std::filesystem::path path;
        bool reveal; // revealFile accepts it
        bool open;   // openFolder accepts it
    };
    // Only the regular file can be revealed and only the real folder opened; symlinks to either, a
    // missing path and the relative "clip.mp4" are refused by both calls.
    const Case cases[] = {{file, true, false},          {folder, false, true},
                          {dir / "link.mp4", false, false}, {dir / "folder-link", false, false},
                          {dir / "missing", false, false},  {"clip.mp4", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(revealer.revealFile(c.path), c.reveal);
        EXPECT_EQ(revealer.openFolder(c.path), c.open);
    }
    // Revealing the file falls back to opening its containing directory, and opening the folder
    // opens the folder itself, in that order.
    EXPECT_EQ(opened, (std::vector<QUrl>{url(dir.path()), url(folder)}));
}

TEST_F(FileRevealerTest, AsksTheFileManagerAndFallsBackWhenNobodyAnswers)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus (test.sh runs the tests inside one)";
    // A random 128-bit suffix, so tests running in parallel on one bus never share a service name.
    const QString service = QStringLiteral("org.kestrova.test.fm%1")
                                .arg(QUuid::createUuid().toString(QUuid::Id128));
    FakeFileManager manager;
    // Slots are exported under the standard FileManager1 object path, which is where the
    // revealer's calls arrive.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(service));

    DesktopFileRevealer revealer(bus, options(service));
    ASSERT_TRUE(revealer.revealFile(file));
    ASSERT_TRUE(revealer.openFolder(folder));
    // Bus calls arrive asynchronously, so the event loop has to run before the calls are checked.
    waitFor([&] { return manager.calls.size() == 2; });
    EXPECT_EQ(manager.calls, (QStringList{"ShowItems " + url(file).toString(), "ShowFolders " + url(folder).toString()}));
    // The manager answered both calls, so the fallback opener was never used.
    EXPECT_TRUE(opened.empty());

    bus.unregisterService(service);
    bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    // No service owns this name, yet revealFile still returns true and later falls back to opening
    // the file's directory.
    DesktopFileRevealer orphan(bus, options(service + QStringLiteral(".gone")));
    ASSERT_TRUE(orphan.revealFile(file));
    waitFor([&] { return !opened.empty(); });
    EXPECT_EQ(opened, (std::vector<QUrl>{url(dir.path())}));
}

// Records the alerts it is asked to show and answers each with a chosen button.
class AnsweringAlerts final : public Alerts {
public:
    // Answers with the first button, which is "Copy Path" in the alert tested here.
    int answer = kAlertFirstButtonResponse;
    std::vector<AlertRequest> shown;
    void showAlert(QWidget*, const AlertRequest& request, Response onResponse) override
    {
        shown.push_back(request);
        // The answer is given at once, inside showAlert, so the test can check the clipboard
        // straight after the call.
        if (onResponse)
            onResponse(answer);
    }
};

// Neither the file manager nor the desktop's opener answers: the user is told, with the path
// to copy, for a reveal and for a folder alike.
TEST_F(FileRevealerTest, WhenNothingOpensItTheUserIsToldThePathToCopy)
{
    AnsweringAlerts alerts;
    DesktopFileRevealer revealer(QDBusConnection(QStringLiteral("none")),
                                 {.service = QStringLiteral("unused"),
                                  .openUrl = [](const QUrl&) { return false; },
                                  .alerts = &alerts});
    // One reveal of the file and one open of the folder, each expected to produce the same alert
    // naming the path shown.
    for (const auto& [shown, reveal] : {std::pair{file, true}, {folder, false}}) {
        SCOPED_TRACE(shown.string());
        alerts.shown.clear();
        // Seeded with "before" so a copy of the path is visible, and not copying leaves it
        // unchanged.
        QtClipboard().setText(QStringLiteral("before"));
        ASSERT_TRUE(reveal ? revealer.revealFile(shown) : revealer.openFolder(shown));
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].title, QStringLiteral("Couldn\u2019t show it in the file manager"));
        EXPECT_EQ(alerts.shown[0].informativeText,
                  QStringLiteral("No file manager answered. Copy the path to find it yourself:\n")
                      + QString::fromStdString(shown.string()));
        EXPECT_EQ(alerts.shown[0].buttons, (QStringList{QStringLiteral("Copy Path"), QStringLiteral("OK")}));
        // Answering with the first button put the full path on the clipboard.
        EXPECT_EQ(QtClipboard().text(), QString::fromStdString(shown.string()));
    }

    // OK leaves the clipboard alone; an opener that works says nothing.
    alerts.answer = kAlertFirstButtonResponse + 1;
    alerts.shown.clear();
    QtClipboard().setText(QStringLiteral("before"));
    // Answered with the second button ("OK"): the alert still shows once, but the clipboard keeps
    // "before".
    ASSERT_TRUE(revealer.revealFile(file));
    EXPECT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(QtClipboard().text(), QStringLiteral("before"));
    // An opener that reports success shows no alert.
    DesktopFileRevealer working(QDBusConnection(QStringLiteral("none")),
                                {.service = QStringLiteral("unused"),
                                 .openUrl = [](const QUrl&) { return true; },
                                 .alerts = &alerts});
    alerts.shown.clear();
    ASSERT_TRUE(working.openFolder(folder));
    EXPECT_TRUE(alerts.shown.empty());
}

// The second setText replaces the first, and the non-ASCII character survives the round trip.
TEST(Clipboard, HoldsExactlyTheCopiedText)
{
    QtClipboard clipboard;
    clipboard.setText(QStringLiteral("first"));
    clipboard.setText(QString::fromUtf8("ffmpeg failed: \u00e9"));
    EXPECT_EQ(clipboard.text(), QString::fromUtf8("ffmpeg failed: \u00e9"));
}

// Every table entry has a bundled file that renders at 16×16, and an unknown symbol gives a null
// icon rather than a fallback.
TEST(SymbolIcons, EverySymbolHasAnIconAndABundledFallback)
{
    for (const auto& entry : symbolIconTable()) {
        SCOPED_TRACE(std::string(entry.symbol));
        EXPECT_TRUE(QFile::exists(bundledIconPath(entry.symbol)));
        EXPECT_FALSE(QIcon(bundledIconPath(entry.symbol)).pixmap(16, 16).isNull());
        EXPECT_FALSE(symbolIcon(entry.symbol).isNull());
    }
    EXPECT_TRUE(symbolIcon("no.such.symbol").isNull());
}

} // namespace
} // namespace kestrova::app

#include "desktop_services_test.moc"
