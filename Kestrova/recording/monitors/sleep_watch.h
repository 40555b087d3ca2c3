// Watches logind announce a suspend or hibernation: PrepareForSleep(true) from the owner of
// org.freedesktop.login1 on the system bus. While the watch lives it holds a sleep delay lock,
// so the take can be stopped and saved before the computer sleeps (logind waits for the lock
// to go, up to its own limit).
#pragma once

#include "Kestrova/recording/monitors/system_event_watch.h"
#include "kestrova_base/log/logger.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <functional>
#include <memory>

namespace kestrova::app {

// Receives the bus signal; QtDBus needs a slot to call.
class SleepSignalReceiver final : public QObject {
    Q_OBJECT
public:
    std::function<void(bool)> onSignal;

public Q_SLOTS:
    void prepareForSleep(bool start)
    {
        if (onSignal)
            onSignal(start);
    }
};

// GUI thread only.
class SleepWatch final : public SystemEventWatch, public std::enable_shared_from_this<SleepWatch> {
public:
    // With the bus unreachable the watch stays silent and the log says so.
    static std::shared_ptr<SleepWatch> start(QDBusConnection bus, std::function<void()> willSleep, QObject* context,
                                             const base::Logger& logger);
    SleepWatch(QDBusConnection bus, std::function<void()> willSleep, QObject* context);
    ~SleepWatch() override;

    void stop() override;
    bool isStopped() const { return m_stopped; }

private:
    void begin(const base::Logger& logger);
    void takeDelayLock(const base::Logger& logger);

    QDBusConnection m_bus;
    std::function<void()> m_willSleep;
    QObject* m_context;
    std::unique_ptr<SleepSignalReceiver> m_receiver;
    QDBusUnixFileDescriptor m_delayLock; // closing it lets the sleep go on
    bool m_stopped = false;
};

} // namespace kestrova::app
