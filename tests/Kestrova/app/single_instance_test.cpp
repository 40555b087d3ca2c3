// One instance per session: on a private bus, this test owns the name as the running
// instance; the built kestrova-app started second hands over its link and its relative
// path made absolute, and exits 0.
#include "Kestrova/app/single_instance.h"
#include "Kestrova/kit/local_file_url.h"

#include "kestrova_base/log/logger.h"
#include "kestrova_base/processes/process_runner.h"
#include "tests/support/background_child.h"
#include "tests/support/private_bus.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include <unistd.h>

#include <atomic>
#include <thread>

namespace kestrova::app {
namespace {

// Each test gets its own bus daemon in a temp dir and a named connection to it, so the real
// session bus is never touched.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_daemon = std::make_unique<test::PrivateBus>(m_dir.path());
        // An empty address means the daemon did not start; its output explains why.
        ASSERT_FALSE(m_daemon->address().empty()) << m_daemon->output();
        m_address = m_daemon->address();
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(m_address), m_connectionName));
        ASSERT_TRUE(m_bus->isConnected());
    }

    void TearDown() override
    {
        // The connection object is dropped before the named connection is closed, and the daemon
        // is stopped last, so no client outlives its bus.
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_daemon.reset();
        // The check runs after the daemon stops, so any bus or app process still alive fails the
        // test.
        EXPECT_EQ(test::childProcesses(), std::vector<int>{}) << "a bus or an app was left behind";
    }

    // Runs kestrova-app in `folder` with the arguments; its exit status, events served meanwhile.
    int runSecondLaunch(const std::filesystem::path& folder, std::vector<std::string> arguments)
    {
        // The process-wide working folder is switched so the child inherits it and resolves
        // relative arguments against `folder`; it is restored afterwards.
        const auto previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        std::atomic<int> status = -1;
        std::atomic<bool> ended = false;
        // The launch runs on a thread because the second app blocks until this process answers its
        // D-Bus call, which only the event loop spun by qWaitFor can do.
        std::thread launch([&] {
            base::ProcessRunner runner;
            base::ProcessRunner::RunRequest request;
            request.executable = KESTROVA_APP_PATH;
            request.arguments = std::move(arguments);
            request.timeoutSeconds = 60;
            request.environment = base::ProcessRunner::Environment{
                {"DBUS_SESSION_BUS_ADDRESS", m_address},
                {"QT_QPA_PLATFORM", "offscreen"},
                {"HOME", (m_dir / "home").string()},
                {"XDG_CONFIG_HOME", (m_dir / "config").string()},
                {"XDG_DATA_HOME", (m_dir / "data").string()},
                {"XDG_CACHE_HOME", (m_dir / "cache").string()}};
            auto result = runner.run(std::move(request));
            // `status` stays -1 if the thread never finishes, and becomes -2 if the run produced
            // no result.
            status = result && *result ? (*result)->exitCode : -2;
            ended = true;
        });
        // The running instance (this test) answers the launch's call from its event loop.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended.load(); }, 90000)) << "the second launch did not end";
        launch.join();
        std::filesystem::current_path(previous);
        return status;
    }

    test::TempDir m_dir;
    std::unique_ptr<test::PrivateBus> m_daemon;
    std::string m_address;
    QString m_connectionName = QStringLiteral("single-instance-test");
    std::unique_ptr<QDBusConnection> m_bus;
};

TEST_F(SingleInstanceTest, SecondLaunchForwardsTheLinkAndTheAbsolutePathAndExitsZero)
{
    SingleInstance first(*m_bus);
    std::vector<std::vector<std::string>> opened;
    int activations = 0;
    // With a reachable bus and the name free, this object becomes primary; its handlers collect
    // what later launches forward.
    ASSERT_EQ(first.claim({}, {.open = [&](const std::vector<std::string>& items) { opened.push_back(items); },
                               .activate = [&] { ++activations; }}),
              SingleInstance::Role::primary);

    std::filesystem::create_directories(m_dir / "clips");
    // The link is forwarded as text, unchanged, with its upper-case scheme kept.
    const std::string link = "KESTROVA://convert?preset=p&token=t";
    EXPECT_EQ(runSecondLaunch(m_dir / "clips", {link, "my clip.mp4"}), 0);
    ASSERT_EQ(opened.size(), 1u);
    // The relative name is made absolute against the clips folder and fully encoded, so the space
    // becomes %20.
    const std::string expected =
        QUrl::fromLocalFile(QString::fromStdString((m_dir / "clips" / "my clip.mp4").string()))
            .toString(QUrl::FullyEncoded)
            .toStdString();
    EXPECT_EQ(opened[0], (std::vector<std::string>{link, expected}));

    // A name that is not UTF-8 reaches the running instance with its own bytes.
    EXPECT_EQ(runSecondLaunch(m_dir / "clips", {"bad\xff.mp4"}), 0);
    ASSERT_EQ(opened.size(), 2u);
    ASSERT_EQ(opened[1].size(), 1u);
    // Decoding the strict URL must give back the exact raw bytes, including the 0xFF byte.
    EXPECT_EQ(localFilePath(QUrl(QString::fromStdString(opened[1][0]), QUrl::StrictMode)),
              m_dir / "clips" / "bad\xff.mp4")
        << opened[1][0];

    // Nothing to open: the running instance is only brought forward.
    EXPECT_EQ(runSecondLaunch(m_dir / "clips", {}), 0);
    // An empty argument list activates the primary once and opens nothing.
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(opened.size(), 2u);
}

// Both launches are the real app: the first takes the link and the path the second made
// absolute (a relative one would be refused as an unsupported scheme).
TEST_F(SingleInstanceTest, TwoAppsTheFirstReceivesTheSecondsLinkAndFile)
{
    if (base::JournalLogSink::available())
        GTEST_SKIP() << "the app's log lines go to the journal here";
    std::filesystem::create_directories(m_dir / "clips");
    // The file is not a real video, so the first app is expected to reject the intake for a reason
    // other than the scheme.
    test::writeFile(m_dir / "clips" / "clip.mp4", "not really a video");
    test::BackgroundChild first(KESTROVA_APP_PATH, {},
                                {{"DBUS_SESSION_BUS_ADDRESS", m_address},
                                 {"QT_QPA_PLATFORM", "offscreen"},
                                 {"HOME", (m_dir / "home").string()},
                                 {"XDG_CONFIG_HOME", (m_dir / "config").string()},
                                 {"XDG_DATA_HOME", (m_dir / "data").string()},
                                 {"XDG_CACHE_HOME", (m_dir / "cache").string()}});
    auto seen = [&first](const std::string& text) {
        return QTest::qWaitFor([&] { return first.output().find(text) != std::string::npos; }, 60000);
    };
    ASSERT_TRUE(seen("launch role=gui")) << first.output();
    // The second launch waits until the first app owns the bus name; otherwise the second could
    // become primary itself.
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_bus->interface()->isServiceRegistered(kApplicationBusName); },
                                30000));

    // The file is given relative, so the second launch must make it absolute before forwarding.
    EXPECT_EQ(runSecondLaunch(m_dir / "clips", {"kestrova://convert?preset=mp4-h264", "clip.mp4"}), 0);
    EXPECT_TRUE(seen("received 1 plain file URL(s)")) << first.output();
    EXPECT_TRUE(seen("rejected kestrova:// intake \u2014 reason=")) << first.output();
    EXPECT_EQ(first.output().find("unsupported scheme"), std::string::npos) << first.output();
}

TEST(SingleInstanceAlone, NoBusMeansRunningAlone)
{
    // An unreachable bus address gives a connection that cannot claim anything.
    SingleInstance instance(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                          QStringLiteral("no-bus")));
    // With no bus, the claim reports running alone rather than failing.
    EXPECT_EQ(instance.claim({"file:///a.mp4"}, {}), SingleInstance::Role::alone);
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

TEST(OpenedPaths, MadeAbsoluteAgainstTheWorkingFolder)
{
    // Empty entries are dropped and relative entries are joined to the folder. "." and ".." are
    // folded lexically, and a leading dash stays part of a file name.
    const auto paths = openedPaths({"clip.mp4", "", "/videos/a b.mov", "../up/./c.mkv", "-not-an-option.mp4"},
                                   "/home/u/work");
    EXPECT_EQ(paths, (std::vector<std::filesystem::path>{"/home/u/work/clip.mp4", "/videos/a b.mov",
                                                         "/home/u/up/c.mkv", "/home/u/work/-not-an-option.mp4"}));
}

TEST(ForwardedItems, LinksStayTextPathsBecomeAbsoluteFileURIs)
{
    // Links pass through as text and empty entries are dropped; paths become absolute file URIs
    // with spaces percent-encoded.
    const auto items = forwardedItems({"kestrova://convert?preset=a%20b", "", "clip.mp4", "/abs/x y.mov", "../up.mkv"},
                                      "/home/u/Videos");
    EXPECT_EQ(items, (std::vector<std::string>{"kestrova://convert?preset=a%20b", "file:///home/u/Videos/clip.mp4",
                                               "file:///abs/x%20y.mov", "file:///home/u/up.mkv"}));
}

// The bytes the system passed, kept: a name that is not UTF-8 reaches the app as the same file.
TEST(ForwardedItems, ArgumentBytesThatAreNotUTF8StayTheFilesBytes)
{
    // Each byte outside the allowed set is percent-encoded as it stands, whether or not it forms
    // UTF-8. The link comes first in the output although it was fourth in the input.
    const auto items = forwardedArgumentItems({"bad\xff.mp4", "", "/abs/caf\xe9 x.mov", "kestrova://convert?file=a",
                                               "/ok/\xc3\xa9t\xc3\xa9.mp4"},
                                              "/home/u/Videos");
    EXPECT_EQ(items, (std::vector<std::string>{"kestrova://convert?file=a", "file:///home/u/Videos/bad%FF.mp4",
                                               "file:///abs/caf%E9%20x.mov", "file:///ok/%C3%A9t%C3%A9.mp4"}));
    // The round trip back to a path yields the original bytes, so the app opens the same file.
    EXPECT_EQ(localFilePath(QUrl(QString::fromStdString(items[1]), QUrl::StrictMode)),
              std::filesystem::path("/home/u/Videos/bad\xff.mp4"));
}

} // namespace
} // namespace kestrova::app
