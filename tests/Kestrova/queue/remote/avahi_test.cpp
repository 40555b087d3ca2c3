// The Avahi browser and resolver against a fake daemon on a private bus: announcements on two
// interfaces listed once, removals, the daemon's failure, and host resolution.
#include "Kestrova/queue/remote/avahi_host_resolver.h"
#include "Kestrova/queue/remote/avahi_smb_browser.h"

#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QTest>

#include <future>

namespace kestrova::app {
namespace {

// Runs the Avahi SMB browser and host resolver against FakeAvahi, a virtual object under the Avahi
// service name on one connection to a private bus, while the code under test uses a second
// connection to that bus. FakeAvahi records each method name it receives and answers from a
// script. ServiceBrowserPrepare gets kBrowserPath, ResolveService gets the configured host or a
// timeout error, and anything else gets an empty reply. Signals sent from kBrowserPath on
// kBrowserInterface play the daemon's announcements. Each test waits through settle, which drains
// the manual executor between event loop passes.
constexpr char kBrowserPath[] = "/Client1/ServiceBrowser1";
constexpr char kBrowserInterface[] = "org.freedesktop.Avahi.ServiceBrowser";

// The daemon's methods the browser and resolver call, answered from a script.
class FakeAvahi final : public QDBusVirtualObject {
public:
    // Registers marshalling for a list of byte arrays, the type of the empty record list in the
    // ResolveService reply.
    explicit FakeAvahi(QDBusConnection bus) : m_bus(std::move(bus)) { qDBusRegisterMetaType<QList<QByteArray>>(); }

    QString introspect(const QString&) const override { return {}; }

    // Registered with SubPath, so this sees calls to every object path under root. It returns true
    // in each branch, so every call gets the reply built here.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        calls.push_back(member);
        if (member == QLatin1String("ServiceBrowserPrepare")) {
            // Prepare is answered only on the Server2 interface. A call on any other interface
            // gets UnknownMethod and no browser path.
            if (message.interface() != QLatin1String("org.freedesktop.Avahi.Server2")) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                         QStringLiteral("not on this interface")));
                return true;
            }
            prepareArguments = message.arguments();
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kBrowserPath)))));
        } else if (member == QLatin1String("ResolveService")) {
            resolveArguments = message.arguments();
            // With resolvedHost cleared, the call fails with Avahi's timeout error, which is how
            // the test plays a computer that can't be found.
            if (!resolvedHost) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.Avahi.TimeoutError"),
                                                         QStringLiteral("Timeout reached")));
                return true;
            }
            // The reply echoes the request's arguments 2 to 4 back in the same positions, puts the
            // configured host after them, and leaves the address string empty with port 445.
            QList<QVariant> reply{2, 0, message.arguments()[2], message.arguments()[3], message.arguments()[4],
                                  *resolvedHost, -1, QString(), QVariant::fromValue<quint16>(445),
                                  QVariant::fromValue(QList<QByteArray>()), 0u};
            connection.send(message.createReply(reply));
        } else {
            connection.send(message.createReply());
        }
        return true;
    }

    // Sends a browser signal such as ItemNew or ItemRemove carrying interface, protocol, name, the
    // SMB type, the local domain and flags 0.
    void announce(const char* signal, int interfaceIndex, int protocol, const QString& name)
    {
        QDBusMessage item = QDBusMessage::createSignal(QString::fromLatin1(kBrowserPath),
                                                       QString::fromLatin1(kBrowserInterface),
                                                       QString::fromLatin1(signal));
        item << interfaceIndex << protocol << name << QStringLiteral("_smb._tcp") << QStringLiteral("local") << 0u;
        m_bus.send(item);
    }

    void failBrowse()
    {
        QDBusMessage failure = QDBusMessage::createSignal(QString::fromLatin1(kBrowserPath),
                                                          QString::fromLatin1(kBrowserInterface),
                                                          QStringLiteral("Failure"));
        failure << QStringLiteral("Daemon not running");
        m_bus.send(failure);
    }

    // Every method name received, in order, so tests can check the first call and wait for Start
    // or Free.
    QStringList calls;
    QList<QVariant> prepareArguments;
    // Overwritten on each ResolveService call, so it always holds the latest request.
    QList<QVariant> resolveArguments;
    std::optional<QString> resolvedHost = QStringLiteral("studio.local");

private:
    QDBusConnection m_bus;
};

// Members initialise in declaration order: the temp dir, then the bus inside it, then the two
// connections to its address, then FakeAvahi on the daemon side. Reordering them would use an
// address or connection before it exists.
struct AvahiTest : ::testing::Test {
    kestrova::test::TempDir dir;
    kestrova::test::PrivateBus bus{dir.path()};
    QDBusConnection daemonBus = QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                                              QStringLiteral("fake-avahi"));
    QDBusConnection clientBus = QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                                              QStringLiteral("avahi-client"));
    FakeAvahi avahi{daemonBus};
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();

    void SetUp() override
    {
        // An empty address means the bus never started, and its output is printed to say why.
        ASSERT_FALSE(bus.address().empty()) << bus.output();
        ASSERT_TRUE(daemonBus.isConnected());
        ASSERT_TRUE(daemonBus.registerService(QString::fromLatin1(kAvahiService)));
        ASSERT_TRUE(daemonBus.registerVirtualObject(QStringLiteral("/"), &avahi, QDBusConnection::SubPath));
    }
    void TearDown() override
    {
        // Named connections are reused by name, so both are dropped here so that the next test
        // connects afresh.
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-avahi"));
        QDBusConnection::disconnectFromBus(QStringLiteral("avahi-client"));
    }

    // Runs both the buses and the hand-offs until `condition` holds.
    bool settle(const std::function<bool()>& condition)
    {
        // Polls for up to ten seconds. Work queued on the executor runs between event loop passes,
        // so hand-offs and bus traffic both make progress.
        return QTest::qWaitFor([&] {
            executor->drain();
            return condition();
        }, 10000);
    }
};

// Studio is announced twice on interface 2 under different protocols and must be listed once with
// index 2. When it also appears on interface 3 its index becomes 0, the name with a tab is never
// listed, and attic comes before Studio, which plain byte order would not give.
TEST_F(AvahiTest, ListsAServiceSeenOnTwoInterfacesOnceAndDropsRemovedOnes)
{
    AvahiSMBBrowser browser(clientBus, executor);
    std::vector<DiscoveredComputer> listed;
    int failures = 0;
    browser.start([&](std::vector<DiscoveredComputer> computers) { listed = std::move(computers); }, [&] { ++failures; });
    ASSERT_TRUE(settle([&] { return avahi.calls.contains(QStringLiteral("Start")); }));
    EXPECT_EQ(avahi.calls.first(), QStringLiteral("ServiceBrowserPrepare"));
    EXPECT_EQ(avahi.prepareArguments.at(2).toString(), QStringLiteral("_smb._tcp"));

    avahi.announce("ItemNew", 2, 0, QStringLiteral("Studio"));
    avahi.announce("ItemNew", 2, 1, QStringLiteral("Studio")); // IPv6 on the same interface
    ASSERT_TRUE(settle([&] { return listed.size() == 1; }));
    EXPECT_EQ(listed.front(), (DiscoveredComputer{"Studio", "local", 2}));

    avahi.announce("ItemNew", 3, 0, QStringLiteral("Studio"));
    avahi.announce("ItemNew", 3, 0, QStringLiteral("attic"));
    avahi.announce("ItemNew", 3, 0, QStringLiteral("bad\tname"));
    // The size check alone isn't enough, since the list already holds two entries once attic
    // arrives, before Studio's index changes.
    ASSERT_TRUE(settle([&] { return listed.size() == 2 && listed.back().interfaceIndex == 0; }));
    EXPECT_EQ(listed, (std::vector<DiscoveredComputer>{{"attic", "local", 3}, {"Studio", "local", 0}}));

    avahi.announce("ItemRemove", 3, 0, QStringLiteral("attic"));
    ASSERT_TRUE(settle([&] { return listed.size() == 1; }));
    EXPECT_EQ(failures, 0);

    browser.stop();
    // Stopping must send Free to the daemon for the browser object.
    ASSERT_TRUE(settle([&] { return avahi.calls.contains(QStringLiteral("Free")); }));
}

TEST_F(AvahiTest, TheDaemonsFailureCallsTheFailureAction)
{
    AvahiSMBBrowser browser(clientBus, executor);
    int failures = 0;
    browser.start([](std::vector<DiscoveredComputer>) {}, [&] { ++failures; });
    ASSERT_TRUE(settle([&] { return avahi.calls.contains(QStringLiteral("Start")); }));
    avahi.failBrowse();
    ASSERT_TRUE(settle([&] { return failures == 1; }));
}

// With the Avahi name unregistered, the Prepare call has no receiver, and start must still report
// exactly one failure.
TEST_F(AvahiTest, NoDaemonCallsTheFailureAction)
{
    daemonBus.unregisterService(QString::fromLatin1(kAvahiService));
    AvahiSMBBrowser browser(clientBus, executor);
    int failures = 0;
    browser.start([](std::vector<DiscoveredComputer>) {}, [&] { ++failures; });
    ASSERT_TRUE(settle([&] { return failures == 1; }));
}

TEST_F(AvahiTest, ResolvesTheHostWithoutAnAddressLookup)
{
    AvahiHostResolver resolver(clientBus);
    // resolveHost blocks its caller, so it runs on another thread while settle pumps this thread's
    // loop, where FakeAvahi answers.
    auto host = std::async(std::launch::async, [&] { return resolver.resolveHost({"Studio", "local", 0}); });
    ASSERT_TRUE(settle([&] { return host.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(host.get(), "studio.local");
    // Seven arguments are expected, with the name third and the seventh equal to 8.
    ASSERT_EQ(avahi.resolveArguments.size(), 7);
    EXPECT_EQ(avahi.resolveArguments[0].toInt(), -1); // any interface
    EXPECT_EQ(avahi.resolveArguments[2].toString(), QStringLiteral("Studio"));
    EXPECT_EQ(avahi.resolveArguments[6].toUInt(), 8u);

    avahi.resolvedHost.reset();
    // A computer seen on interface 4 is resolved on that interface, and the daemon's timeout error
    // comes back as nullopt.
    auto none = std::async(std::launch::async, [&] { return resolver.resolveHost({"Studio", "local", 4}); });
    ASSERT_TRUE(settle([&] { return none.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(none.get(), std::nullopt);
    EXPECT_EQ(avahi.resolveArguments[0].toInt(), 4);
}

} // namespace
} // namespace kestrova::app
