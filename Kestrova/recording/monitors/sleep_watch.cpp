/*
 * Listens for logind's PrepareForSleep on the given bus and, once listening, asks logind for a
 * sleep delay lock. begin connects a SleepSignalReceiver slot to the signal, then takeDelayLock
 * sends Inhibit without waiting; the descriptor in the reply is kept in m_delayLock until stop()
 * clears it. Announcements of sleep (true) reach willSleep through deliverLater; wake-ups (false)
 * are dropped. stop() disconnects the signal, destroys the receiver together with any pending
 * Inhibit watcher, and gives up the lock.
 */
#include "Kestrova/recording/monitors/sleep_watch.h"

#include "Kestrova/kit/ui_string.h"
#include "Kestrova/recording/monitors/monitors_texts.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace kestrova::app {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSignal = QStringLiteral("PrepareForSleep");

} // namespace

std::shared_ptr<SleepWatch> SleepWatch::start(QDBusConnection bus, std::function<void()> willSleep, QObject* context,
                                              const base::Logger& logger)
{
    auto watch = std::make_shared<SleepWatch>(std::move(bus), std::move(willSleep), context);
    watch->begin(logger);
    return watch;
}

SleepWatch::SleepWatch(QDBusConnection bus, std::function<void()> willSleep, QObject* context)
    : m_bus(std::move(bus)), m_willSleep(std::move(willSleep)), m_context(context)
{
}

SleepWatch::~SleepWatch()
{
    stop();
}

void SleepWatch::begin(const base::Logger& logger)
{
    if (!m_bus.isConnected()) {
        logger.error("the system bus is unavailable; sleep is not watched: %{public}s",
                     m_bus.lastError().message().toStdString());
        return;
    }
    m_receiver = std::make_unique<SleepSignalReceiver>();
    // The receiver is owned by this watch and reset in stop(), so the raw this it captures goes
    // away with it.
    m_receiver->onSignal = [this](bool start) {
        // false: the computer woke up again.
        if (!start)
            return;
        deliverLater(m_context, weak_from_this(), [](SleepWatch& watch) {
            if (watch.m_willSleep)
                watch.m_willSleep();
        });
    };
    // Naming the service makes QtDBus accept the signal only from the name's current owner.
    if (!m_bus.connect(kService, kPath, kInterface, kSignal, m_receiver.get(), SLOT(prepareForSleep(bool)))) {
        logger.error("cannot listen for sleep on the system bus: %{public}s", m_bus.lastError().message().toStdString());
        // Returning here skips takeDelayLock: a lock is asked for only while the signal is being
        // heard.
        m_receiver.reset();
        return;
    }
    takeDelayLock(logger);
}

void SleepWatch::takeDelayLock(const base::Logger& logger)
{
    QDBusMessage inhibit = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    // logind's Inhibit takes what, who, why and mode; "delay" holds sleep back only until the
    // returned descriptor is closed or logind's own limit runs out.
    inhibit << QStringLiteral("sleep") << uiString(monitors_texts::kSleepInhibitorWho)
            << uiString(monitors_texts::kSleepInhibitorWhy) << QStringLiteral("delay");
    // Asked without waiting; the watcher goes with the receiver, so no answer lands after stop().
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(inhibit), m_receiver.get());
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, m_receiver.get(),
                     [this, logger](QDBusPendingCallWatcher* call) {
                         // deleteLater, not delete, because the watcher is still inside its own
                         // finished signal.
                         call->deleteLater();
                         const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
                         if (reply.isError()) {
                             // Sleep is still heard, only not held back.
                             logger.error("no sleep delay lock: %{public}s", reply.error().message().toStdString());
                             return;
                         }
                         // The lock lasts as long as this descriptor stays open; stop() is what
                         // lets it go.
                         m_delayLock = reply.value();
                     });
}

void SleepWatch::stop()
{
    // The destructor calls stop() again after an explicit stop, so a second call must do nothing.
    if (m_stopped)
        return;
    m_stopped = true;
    if (m_receiver) {
        // Disconnecting with exactly the arguments used to connect, before the receiver is
        // destroyed.
        m_bus.disconnect(kService, kPath, kInterface, kSignal, m_receiver.get(), SLOT(prepareForSleep(bool)));
        m_receiver.reset();
    }
    // Dropping the held descriptor closes this watch's copy of the lock, which lets a pending
    // sleep go on.
    m_delayLock = QDBusUnixFileDescriptor();
}

} // namespace kestrova::app
