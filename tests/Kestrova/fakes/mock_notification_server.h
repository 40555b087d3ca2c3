// python-dbusmock's notification server on a private bus of the test's own, so parallel tests
// never share a server, and the Notify calls it received.
#pragma once

#include "tests/support/background_child.h"
#include "tests/support/private_bus.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QSignalSpy>
#include <QVariantList>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

class MockNotificationBus {
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

    // The bus daemon lives in `folder`; `connectionName` names our connection to it.
    MockNotificationBus(const std::filesystem::path& folder, QString connectionName)
        : m_daemon(std::make_unique<PrivateBus>(folder)), m_connectionName(std::move(connectionName))
    {
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(m_daemon->address()), m_connectionName));
    }

    ~MockNotificationBus()
    {
        m_server.reset();
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_daemon.reset();
    }

    MockNotificationBus(const MockNotificationBus&) = delete;
    MockNotificationBus& operator=(const MockNotificationBus&) = delete;

    // Empty when the bus could not start, with the daemon's output to say why.
    bool connected() const { return !m_daemon->address().empty() && m_bus->isConnected(); }
    std::string problem() const { return m_daemon->output() + m_bus->lastError().message().toStdString(); }
    const std::string& address() const { return m_daemon->address(); }
    QDBusConnection& bus() { return *m_bus; }

    // Starts the server and returns once it owns its name on the bus.
    void startServer()
    {
        QDBusServiceWatcher watcher(kService, *m_bus, QDBusServiceWatcher::WatchForRegistration);
        QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);
        m_server = std::make_unique<BackgroundChild>(
            "/usr/bin/python3", std::vector<std::string>{"-m", "dbusmock", "--template", "notification_daemon"},
            base::ProcessRunner::Environment{{"DBUS_SESSION_BUS_ADDRESS", m_daemon->address()}});
        if (!m_bus->interface()->isServiceRegistered(kService)) {
            ASSERT_TRUE(registered.wait(30000)) << m_server->output();
        }
    }

    // The arguments of every Notify the server received, in order.
    std::vector<QVariantList> notifyCalls()
    {
        QDBusMessage query = QDBusMessage::createMethodCall(
            kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
        query << QStringLiteral("Notify");
        const QDBusMessage reply = m_bus->call(query);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        std::vector<QVariantList> calls;
        if (reply.arguments().isEmpty())
            return calls;
        const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            quint64 timestamp = 0;
            QVariantList arguments;
            list.beginStructure();
            list >> timestamp >> arguments;
            list.endStructure();
            calls.push_back(std::move(arguments));
        }
        list.endArray();
        return calls;
    }

    void stopServer() { m_server.reset(); }

private:
    std::unique_ptr<PrivateBus> m_daemon;
    QString m_connectionName;
    std::unique_ptr<QDBusConnection> m_bus;
    std::unique_ptr<BackgroundChild> m_server;
};

} // namespace kestrova::test
