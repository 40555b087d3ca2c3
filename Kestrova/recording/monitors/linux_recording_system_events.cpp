/*
 * Implements RecordingSystemEvents on Linux by starting one watch per request: sleep on the system
 * D-Bus, a process's exit, removal of a sound-server input, and X display changes. Every watch
 * reports to a QObject context that this object owns. Each watch goes back to the caller as a
 * Handle and is held here only weakly, so the caller's handle sets its lifetime. The destructor
 * stops any watch still alive, deletes the context, and then closes the private bus connection if
 * one was opened.
 */
#include "Kestrova/recording/monitors/linux_recording_system_events.h"

#include "Kestrova/recording/monitors/audio_input_removal_watch.h"
#include "Kestrova/recording/monitors/display_change_watch.h"
#include "Kestrova/recording/monitors/process_exit_watch.h"
#include "Kestrova/recording/monitors/sleep_watch.h"

#include <QDBusConnection>

#include <atomic>
#include <optional>
#include <vector>

namespace kestrova::app {

namespace {

class LinuxRecordingSystemEvents final : public RecordingSystemEvents {
public:
    explicit LinuxRecordingSystemEvents(LinuxRecordingSystemEventsOptions options)
        : m_options(std::move(options)), m_context(std::make_unique<QObject>())
    {
    }

    ~LinuxRecordingSystemEvents() override
    {
        // Watches first: their threads end before the context their reports go to.
        for (const auto& weak : m_watches) {
            if (const auto watch = weak.lock())
                watch->stop();
        }
        m_context.reset();
        // `m_busName` is set only when a connection to a given address was opened.
        if (m_busName)
            QDBusConnection::disconnectFromBus(*m_busName);
    }

    Handle watchSleep(std::function<void()> willSleep) override
    {
        return keep(SleepWatch::start(systemBus(), std::move(willSleep), m_context.get(), m_options.logger));
    }

    Handle watchProcessExit(pid_t pid, std::function<void(pid_t)> exited) override
    {
        return keep(ProcessExitWatch::start(pid, std::move(exited), m_context.get(), m_options.logger));
    }

    Handle watchMicrophoneRemoval(std::function<void(const std::string& uniqueID)> removed) override
    {
        return keep(AudioInputRemovalWatch::start(m_options.soundServer, std::move(removed), m_context.get(),
                                                  m_options.logger));
    }

    Handle watchDisplays(std::function<void(const std::vector<std::uint32_t>& displayIDs)> changed) override
    {
        return keep(DisplayChangeWatch::start(m_options.x11Display, std::move(changed), m_context.get(),
                                              m_options.logger));
    }

private:
    // Each call first prunes entries whose watch is gone, so the list does not grow as callers
    // release handles. The returned shared_ptr becomes the caller's Handle.
    template <typename Watch>
    Handle keep(std::shared_ptr<Watch> watch)
    {
        std::erase_if(m_watches, [](const std::weak_ptr<SystemEventWatch>& weak) { return weak.expired(); });
        // Only a weak reference is kept, so holding it here does not keep the watch alive.
        m_watches.push_back(watch);
        return watch;
    }

    // The application's system bus, or a connection of our own to the given address.
    QDBusConnection systemBus()
    {
        if (m_options.systemBusAddress.empty())
            return QDBusConnection::systemBus();
        // Only the first call connects. Later calls reuse the connection under the same name.
        if (!m_busName) {
            // The counter is static, so it is shared by every instance. Two objects with their own
            // bus addresses therefore get different names, "…-0" and then "…-1".
            static std::atomic<int> counter{0};
            m_busName = QStringLiteral("kestrova-recording-system-events-%1").arg(counter++);
            QDBusConnection::connectToBus(QString::fromStdString(m_options.systemBusAddress), *m_busName);
        }
        return QDBusConnection(*m_busName);
    }

    LinuxRecordingSystemEventsOptions m_options;
    std::unique_ptr<QObject> m_context;
    std::vector<std::weak_ptr<SystemEventWatch>> m_watches;
    // Empty while the application's shared system bus is used.
    std::optional<QString> m_busName;
};

} // namespace

std::unique_ptr<RecordingSystemEvents> makeLinuxRecordingSystemEvents(LinuxRecordingSystemEventsOptions options)
{
    return std::make_unique<LinuxRecordingSystemEvents>(std::move(options));
}

} // namespace kestrova::app
