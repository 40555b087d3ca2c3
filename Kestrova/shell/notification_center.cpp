/*
 * Talks to the desktop notification server on the session bus, always with asynchronous calls.
 * requestAuthorization probes the server with GetServerInformation; the reply or error is stored
 * under a mutex as the granted flag, logged, and announced through authorizationRecorded.
 * postLocalNotification sends Notify only when notifications are supported, the application is not
 * active and authorization has not been refused; it does not wait for the authorization answer.
 * Failures of either call are logged with the short text from describeNotificationError. shared()
 * builds the single process-wide instance on the GUI thread.
 */
#include "kestrova_base/log/logger.h"

#include "Kestrova/shell/notification_center.h"
#include "Kestrova/kit/ui_string.h"


#include "presets_model/bundle_info.h"
#include "presets_model/product_identity.h"


#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QThread>
#include <QVariantMap>

namespace kestrova::app {

namespace {

using base::LogCategory;

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The Notify expire timeout of -1 lets the notification server choose its own default display
// time.
constexpr int kDefaultExpiry = -1;

QDBusMessage notificationCall(const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

bool qtApplicationIsActive()
{
    // qobject_cast gives null under a plain QCoreApplication; that case counts as not active, so
    // posting may still go ahead.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app && app->applicationState() == Qt::ApplicationActive;
}

} // namespace

QString describeNotificationError(const QDBusError& error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
        return QStringLiteral("no-server");
    case QDBusError::NoReply:
    case QDBusError::Timeout:
        return QStringLiteral("no-reply");
    default:
        break;
    }
    // Matched by name as well, so a missing owner is reported as "no-server" even when the error's
    // type is not ServiceUnknown.
    if (error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return QStringLiteral("no-server");
    // D-Bus errors carry no number, so the fixed " code=0" only keeps the log line's shape the
    // same for every error.
    return error.name() + QStringLiteral(" code=0");
}

NotificationCenter::NotificationCenter(QDBusConnection bus, Options options, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_options(std::move(options))
{
}

NotificationCenter& NotificationCenter::shared()
{
    Q_ASSERT(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread());
    // NOTE: intentionally leaked; it lives until the process ends.
    static NotificationCenter* instance = [] {
        const auto bundle = presets::BundleInfo::main();
        Options options;
        // Without a main bundle or a product identifier, `supported` stays false and both
        // requestAuthorization and postLocalNotification return at once.
        options.supported = bundle && bundle->hasProductIdentifier();
        return new NotificationCenter(QDBusConnection::sessionBus(), std::move(options));
    }();
    return *instance;
}

void NotificationCenter::requestAuthorization()
{
    if (!m_options.supported)
        return;
    const QDBusMessage call = notificationCall(QStringLiteral("GetServerInformation"));
    // The watcher is a child of this object and deletes itself through deleteLater in its finished
    // handler, so no watcher outlives its reply.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        // Any successful reply counts as granted, whatever the server reports. An error records
        // false and passes the error on so that it can be logged.
        if (call->isError())
            recordNotificationAuthorization(false, call->error());
        else
            recordNotificationAuthorization(true, std::nullopt);
    });
}

void NotificationCenter::recordNotificationAuthorization(bool granted, const std::optional<QDBusError>& error)
{
    {
        // The lock is scoped so it is released before logging and emitting. A slot that calls
        // notificationAuthorizationGranted would otherwise block on this non-recursive mutex.
        std::lock_guard lock(m_authorizationLock);
        m_authorizationGranted = granted;
    }
    const auto& logger = base::categoryLogger(LogCategory::notifications);
    if (error)
        logger.error("authorization failed: %{public}s", describeNotificationError(*error).toStdString());
    else
        logger.log("authorization granted=%{bool,public}d", granted);
    emit authorizationRecorded(granted);
}

std::optional<bool> NotificationCenter::notificationAuthorizationGranted() const
{
    std::lock_guard lock(m_authorizationLock);
    return m_authorizationGranted;
}

void NotificationCenter::postLocalNotification(const QString& title, const QString& body)
{
    if (!m_options.supported || !QCoreApplication::instance())
        return;
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // An injected check, when one is set, replaces the applicationState() test; an empty function
    // falls back to it.
    const bool active = m_options.isApplicationActive ? m_options.isApplicationActive() : qtApplicationIsActive();
    if (active)
        return;
    // Compared with false, so an empty optional (no answer yet) still lets the post through; only
    // a recorded refusal stops it.
    if (notificationAuthorizationGranted() == false)
        return;
    const QString identity = uiString(presets::ProductIdentity::bundleIdentifier);
    QDBusMessage call = notificationCall(QStringLiteral("Notify"));
    // Replaces nothing (id 0), so two posts are two notifications.
    call << uiString(presets::ProductIdentity::productName) << quint32(0) << identity << title << body
         << QStringList() << QVariantMap{{QStringLiteral("desktop-entry"), identity}} << qint32(kDefaultExpiry);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // Success is silent; only a failed reply is logged, and the caller is never told either way.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* reply) {
        reply->deleteLater();
        if (reply->isError())
            base::categoryLogger(LogCategory::notifications)
                .error("notification add failed: %{public}s", describeNotificationError(reply->error()).toStdString());
    });
}

} // namespace kestrova::app
