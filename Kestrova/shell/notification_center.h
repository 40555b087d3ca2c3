// Desktop notifications over org.freedesktop.Notifications: whether they may be used, the
// answer to the launch's authorization request, and posting one while the app is not active.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

class QDBusError;

namespace kestrova::app {

// "no-server" when nobody owns the notification service, "no-reply" when it did not answer,
// else the error's name and " code=0" (D-Bus errors carry no number).
QString describeNotificationError(const QDBusError& error);

// Post from the GUI thread; everything else from any thread.
class NotificationCenter final : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool supported = false; // the bundle has this product's identifier
        // True while the app is the active one; the default reads applicationState().
        std::function<bool()> isApplicationActive;
    };

    NotificationCenter(QDBusConnection bus, Options options, QObject* parent = nullptr);

    // The process's instance on the session bus, created on first use (GUI thread).
    static NotificationCenter& shared();

    bool notificationsSupported() const { return m_options.supported; }

    // Asks the notification server for its information (asynchronously); an answer counts as
    // granted. Does nothing when notifications are not supported.
    void requestAuthorization();

    // The request's completion: stores the answer and logs it.
    void recordNotificationAuthorization(bool granted, const std::optional<QDBusError>& error);

    // Empty until the authorization request has completed.
    std::optional<bool> notificationAuthorizationGranted() const;

    // Shows title and body now unless unsupported, the app is active, or authorization was
    // refused. A refused post is logged; the caller is never told.
    void postLocalNotification(const QString& title, const QString& body);

signals:
    // After recordNotificationAuthorization, on the thread that recorded it.
    void authorizationRecorded(bool granted);

private:
    QDBusConnection m_bus;
    const Options m_options;
    mutable std::mutex m_authorizationLock; // guards m_authorizationGranted
    std::optional<bool> m_authorizationGranted;
};

} // namespace kestrova::app
