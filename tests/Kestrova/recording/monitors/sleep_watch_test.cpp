// Sleep announcements from a mock logind (python-dbusmock's template) that owns
// org.freedesktop.login1 on a private bus standing in for the system bus.
#include "tests/Kestrova/recording/monitors/monitors_test_support.h"
#include "tests/support/background_child.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusArgument>
#include <QDBusMessage>

namespace kestrova::app {
namespace {

using test::waitFor;

// Bus name, object path and manager interface under which the dbusmock logind template serves; the
// fixture calls logind through them and the spoof test reuses the path and interface from a
// different sender.
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

class SleepWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty address means the private bus never started; its output is printed to show why.
        ASSERT_FALSE(bus.address().empty()) << bus.output();
        // The connection is registered under kTestConnection so connection() can reopen it by name
        // anywhere in the fixture, and TearDown can drop it by the same name.
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), kTestConnection);
        ASSERT_TRUE(connection().isConnected());
        // The environment points the mock's system bus at the private bus, so the mock takes the
        // logind name there and not on the machine's real system bus.
        logind = std::make_unique<test::BackgroundChild>(
            "/usr/bin/python3", std::vector<std::string>{"-m", "dbusmock", "--template", "logind"},
            base::ProcessRunner::Environment{{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
        // The child starts asynchronously, so this waits until the logind name is owned; watches
        // made before that could find no logind to follow.
        ASSERT_TRUE(waitFor([&] { return connection().interface()->isServiceRegistered(kService).value(); }))
            << logind->output();
        // The watcher is made only after logind is up, and it is given the private bus as its
        // system bus.
        events = makeLinuxRecordingSystemEvents({.systemBusAddress = bus.address(), .logger = log.logger()});
    }

    void TearDown() override
    {
        // The watcher goes first so its subscription and sleep lock end while logind still runs;
        // then the mock exits; the test's connection goes last.
        events.reset();
        logind.reset();
        QDBusConnection::disconnectFromBus(kTestConnection);
    }

    static QDBusConnection connection() { return QDBusConnection(kTestConnection); }

    // The mock logind announces a sleep (true) or a wake-up (false).
    void emitFromLogind(bool start)
    {
        // The mock's EmitSignal makes logind's own connection send the signal, so it carries
        // logind's sender, which a signal sent by the test connection cannot.
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                           QStringLiteral("EmitSignal"));
        // The arguments are the emitting interface, the signal name, the D-Bus signature "b" for
        // one boolean, and the argument values.
        call << kManager << QStringLiteral("PrepareForSleep") << QStringLiteral("b") << QVariantList{start};
        const QDBusMessage reply = connection().call(call);
        // A failed call ends only this helper with a fatal failure, and the error text is printed.
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    // The (what, who, why, mode) of every lock logind holds.
    std::vector<std::vector<QString>> inhibitors()
    {
        // ListInhibitors answers with one array of structures, each holding what, who, why, mode,
        // uid and pid.
        const QDBusMessage reply = connection().call(
            QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("ListInhibitors")));
        // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function
        // that returns a value; an error reply then yields an empty list below.
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        std::vector<std::vector<QString>> locks;
        if (reply.arguments().isEmpty())
            return locks;
        // The array arrives as a QDBusArgument and is read element by element, because its
        // structure type has no registered Qt metatype here.
        const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString what, who, why, mode;
            quint32 uid = 0, pid = 0;
            list.beginStructure();
            // uid and pid must still be read to move past them inside the structure, but they are
            // left out of the result.
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            locks.push_back({what, who, why, mode});
        }
        list.endArray();
        return locks;
    }

    // The members are built in declaration order, so the temporary folder exists before the
    // private bus that keeps its files there, and they are destroyed in reverse, after TearDown.
    static inline const QString kTestConnection = QStringLiteral("sleep-watch-test");
    test::TempDir folder;
    test::PrivateBus bus{folder.path()};
    std::unique_ptr<test::BackgroundChild> logind;
    test::WatchLog log;
    std::unique_ptr<RecordingSystemEvents> events;
};

TEST_F(SleepWatchTest, OnlyLogindAnnouncingSleepIsReported)
{
    int calls = 0;
    // Starts true and is ANDed on each call, so a single call made off the GUI thread leaves it
    // false.
    bool onGui = true;
    auto handle = events->watchSleep([&] {
        ++calls;
        onGui = onGui && test::onGuiThread();
    });
    // Anyone else on the bus saying the same is not logind.
    QDBusMessage spoof = QDBusMessage::createSignal(kPath, kManager, QStringLiteral("PrepareForSleep"));
    // A signal with logind's path, interface and name, sent from the test's own connection, so
    // only its sender differs.
    spoof << true;
    ASSERT_TRUE(connection().send(spoof));
    // Waking up is not going to sleep.
    emitFromLogind(false);
    // The false announcement is sent before the true one, so the wait below cannot end before the
    // earlier two have been delivered.
    emitFromLogind(true);
    // Signals arrive in order: once the last one is in, the others had their chance.
    ASSERT_TRUE(waitFor([&] { return calls > 0; })) << log.text();
    // Exactly one call: the spoofed signal and the wake-up were both ignored.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onGui);

    // A later announcement is reported as well, so the watch keeps working after its first report.
    emitFromLogind(true);
    ASSERT_TRUE(waitFor([&] { return calls == 2; }));
}

TEST_F(SleepWatchTest, AReleasedWatchHearsNothingMore)
{
    int selfReleasing = 0;
    int released = 0;
    int kept = 0;
    // Declared before the assignment so the callback can capture it and reset its own handle.
    RecordingSystemEvents::Handle first;
    first = events->watchSleep([&] {
        ++selfReleasing;
        // Releasing the watch from inside its own callback; the second announcement must then not
        // reach it.
        first.reset();
    });
    auto second = events->watchSleep([&] { ++released; });
    auto witness = events->watchSleep([&] { ++kept; });
    // Released before any announcement, so this watch must never be called.
    second.reset();

    emitFromLogind(true);
    emitFromLogind(true);
    // The kept watch counting both announcements shows that both were delivered, which makes the
    // counts below meaningful.
    ASSERT_TRUE(waitFor([&] { return kept == 2; }));
    EXPECT_EQ(selfReleasing, 1);
    EXPECT_FALSE(first);
    EXPECT_EQ(released, 0);
}

TEST_F(SleepWatchTest, TheWatchHoldsASleepDelayLockUntilReleased)
{
    auto handle = events->watchSleep([] {});
    // One lock is expected: a delay lock on sleep, taken under the name Kestrova with its reason
    // text.
    const std::vector<std::vector<QString>> held{
        {"sleep", "Kestrova", "Saving the screen recording", "delay"}};
    // The lock is taken asynchronously, so this polls logind's list until it matches.
    ASSERT_TRUE(waitFor([&] { return inhibitors() == held; })) << log.text();
    handle.reset();
    // Releasing the handle gives the lock back, which leaves logind holding none.
    ASSERT_TRUE(waitFor([&] { return inhibitors().empty(); }));
}

TEST(SleepWatchWithoutBus, AMissingSystemBusLeavesTheWatchSilent)
{
    test::TempDir folder;
    test::WatchLog log;
    auto events = makeLinuxRecordingSystemEvents(
        {.systemBusAddress = "unix:path=" + (folder.path() / "no-bus").string(), .logger = log.logger()});
    int calls = 0;
    auto handle = events->watchSleep([&] { ++calls; });
    // The watch still returns a live handle when no bus can be reached; only the log tells the
    // difference.
    EXPECT_TRUE(handle);
    EXPECT_TRUE(log.contains("the system bus is unavailable; sleep is not watched")) << log.text();
    // One pass of the event loop lets any queued callback run before the count is checked.
    QCoreApplication::processEvents();
    handle.reset();
    events.reset();
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace kestrova::app
