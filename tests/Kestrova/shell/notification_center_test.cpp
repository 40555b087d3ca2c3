// Notifications against python-dbusmock's notification server on a private bus of the
// test's own (so parallel tests never share a server): what is sent, what is suppressed,
// and how a missing server is logged.
#include "tests/Kestrova/shell/update_test_support.h"

#include "Kestrova/shell/notification_center.h"

#include "tests/Kestrova/fakes/mock_notification_server.h"
#include "tests/support/background_child.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

namespace kestrova::app {
namespace {

using test::CapturedLog;
using test::TempDir;

// Each test gets its own bus and notification server under a fresh temporary folder; the bus name
// carries the fixture's address so runs in parallel do not collide.
class NotificationCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_mock = std::make_unique<test::MockNotificationBus>(
            m_dir.path(), QStringLiteral("notification-test-%1").arg(reinterpret_cast<quintptr>(this)));
        // Without a working bus no test here means anything, so the set-up stops with the mock's
        // reason.
        ASSERT_TRUE(m_mock->connected()) << m_mock->problem();
        m_bus = &m_mock->bus();
    }

    void TearDown() override
    {
        // The center is destroyed before the mock, because it was built from a reference to the
        // bus the mock owns.
        m_center.reset();
        m_mock.reset();
        // After both are gone no child process may remain, so a server or bus process that
        // outlives the test fails it.
        EXPECT_EQ(test::childProcesses(), std::vector<int>{}) << "a bus or server was left behind";
    }

    // Tests that leave the server unstarted see every call fail as a missing service.
    void startServer() { m_mock->startServer(); }

    // Each call replaces any earlier center; the activity callback reads m_active when it is
    // asked, not when the center is built.
    NotificationCenter& center(bool active)
    {
        m_active = active;
        NotificationCenter::Options options;
        options.supported = true;
        options.isApplicationActive = [this] { return m_active; };
        m_center = std::make_unique<NotificationCenter>(*m_bus, std::move(options));
        return *m_center;
    }

    std::vector<QVariantList> notifyCalls() { return m_mock->notifyCalls(); }

    TempDir m_dir;
    std::unique_ptr<test::MockNotificationBus> m_mock;
    QDBusConnection* m_bus = nullptr;
    std::unique_ptr<NotificationCenter> m_center;
    bool m_active = false;
};

// Runs the event loop until `done` holds; false after the time-out.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000)
{
    return QTest::qWaitFor(done, timeoutMs);
}

// The hints dictionary may arrive still marshalled as a QDBusArgument, which has to be streamed
// into a map; otherwise it converts directly.
QVariantMap asMap(const QVariant& value)
{
    QVariantMap map;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> map;
    else
        map = value.toMap();
    return map;
}

TEST_F(NotificationCenterTest, APostWhileInactiveSendsOneNotifyWithTheTitleAndBody)
{
    startServer();
    CapturedLog log;
    NotificationCenter& notifications = center(false);
    QSignalSpy recorded(&notifications, &NotificationCenter::authorizationRecorded);
    notifications.requestAuthorization();
    ASSERT_TRUE(recorded.wait(30000));
    EXPECT_EQ(notifications.notificationAuthorizationGranted(), true);
    EXPECT_EQ(log.messages("notifications"), std::vector<std::string>{"authorization granted=true"});

    notifications.postLocalNotification(QStringLiteral("Conversion finished"),
                                        QStringLiteral("clip-h264.mp4 is ready."));

    const auto calls = notifyCalls();
    ASSERT_EQ(calls.size(), 1u);
    const QVariantList& args = calls[0];
    // The eight arguments follow the freedesktop Notify call: application name, id to replace (0
    // for a new one), icon, summary, body, actions, hints and timeout (-1 for the server default).
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[0].toString(), QStringLiteral("Kestrova"));
    EXPECT_EQ(args[1].toUInt(), 0u);
    EXPECT_EQ(args[2].toString(), QStringLiteral("com.kestrova.app"));
    EXPECT_EQ(args[3].toString(), QStringLiteral("Conversion finished"));
    EXPECT_EQ(args[4].toString(), QStringLiteral("clip-h264.mp4 is ready."));
    EXPECT_EQ(asMap(args[6]).value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("com.kestrova.app"));
    EXPECT_EQ(args[7].toInt(), -1);
    // The single line is the authorization one from above; the post itself adds nothing.
    EXPECT_EQ(log.messages("notifications").size(), 1u) << "a successful post is not logged";
}

TEST_F(NotificationCenterTest, NothingIsSentWhileActiveAfterARefusalOrWithoutSupport)
{
    startServer();
    // While the application is active the post is skipped.
    center(true).postLocalNotification(QStringLiteral("Done"), QStringLiteral("active"));

    // A second center, now inactive, is told authorization was refused, so its post must be
    // skipped too.
    center(false).recordNotificationAuthorization(false, std::nullopt);
    CapturedLog log;
    m_center->postLocalNotification(QStringLiteral("Done"), QStringLiteral("refused"));
    EXPECT_TRUE(log.messages("notifications").empty()) << "a skipped post writes no line";

    // With Options left at their defaults the center acts as unsupported: nothing is sent and
    // requestAuthorization leaves the answer unset.
    NotificationCenter unsupported(*m_bus, {});
    unsupported.postLocalNotification(QStringLiteral("Done"), QStringLiteral("no bundle"));
    unsupported.requestAuthorization();
    EXPECT_EQ(unsupported.notificationAuthorizationGranted(), std::nullopt);

    // None of the three skipped posts may reach the server.
    EXPECT_TRUE(notifyCalls().empty());
}

TEST_F(NotificationCenterTest, WithoutAServerAuthorizationIsRecordedFalseAndLoggedAsNoServer)
{
    CapturedLog log;
    NotificationCenter& notifications = center(false);
    QSignalSpy recorded(&notifications, &NotificationCenter::authorizationRecorded);
    // No server was started, so the request fails; the answer still arrives through the signal
    // rather than at once.
    notifications.requestAuthorization();
    ASSERT_TRUE(recorded.wait(30000));
    EXPECT_EQ(recorded.at(0).at(0).toBool(), false);
    EXPECT_EQ(notifications.notificationAuthorizationGranted(), false);
    const auto records = log.records("notifications");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "authorization failed: no-server");
    // The one log line for the failed request is written at error level.
    EXPECT_EQ(records[0].level, base::LogLevel::error);
}

TEST_F(NotificationCenterTest, APostBeforeTheAnswerIsAttemptedAndItsFailureLogged)
{
    CapturedLog log;
    NotificationCenter& notifications = center(false);
    // Sent before any authorization answer exists, so the center attempts it instead of skipping
    // it.
    notifications.postLocalNotification(QStringLiteral("Done"), QStringLiteral("no server yet"));
    // The failed add is reported when the bus answers, through the event loop.
    ASSERT_TRUE(waitUntil([&] { return !log.messages("notifications").empty(); }));
    EXPECT_EQ(log.messages("notifications"), std::vector<std::string>{"notification add failed: no-server"});
}

TEST(DescribeNotificationError, MapsBusErrorsToShortTexts)
{
    struct Case {
        QDBusError::ErrorType type;
        const char* name;
        const char* text;
    };
    // Both a missing service and a name without owner become "no-server", and both no-reply and a
    // timeout become "no-reply"; any other error is shown by its D-Bus name followed by " code=0".
    const Case cases[] = {
        {QDBusError::ServiceUnknown, nullptr, "no-server"},
        {QDBusError::NoReply, nullptr, "no-reply"},
        {QDBusError::Timeout, nullptr, "no-reply"},
        {QDBusError::Other, "org.freedesktop.DBus.Error.NameHasNoOwner", "no-server"},
        {QDBusError::AccessDenied, nullptr, "org.freedesktop.DBus.Error.AccessDenied code=0"},
        {QDBusError::Other, "org.example.Refused", "org.example.Refused code=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A named case is built from an error message so the QDBusError carries that exact name;
        // the others are built from their type alone.
        const QDBusError error = c.name ? QDBusError(QDBusMessage::createError(QString::fromLatin1(c.name), "x"))
                                        : QDBusError(c.type, QStringLiteral("x"));
        EXPECT_EQ(describeNotificationError(error).toStdString(), c.text);
    }
}

} // namespace
} // namespace kestrova::app
