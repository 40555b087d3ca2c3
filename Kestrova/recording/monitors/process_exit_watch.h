// Watches one process end through a pidfd: the descriptor turns readable when the process
// has ended, whoever its parent is.
#pragma once

#include "Kestrova/recording/monitors/system_event_watch.h"
#include "kestrova_base/files/unique_fd.h"
#include "kestrova_base/log/logger.h"

#include <QSocketNotifier>

#include <sys/types.h>

#include <functional>
#include <memory>

namespace kestrova::app {

// GUI thread only.
class ProcessExitWatch final : public SystemEventWatch, public std::enable_shared_from_this<ProcessExitWatch> {
public:
    // Reports at most once. A process that is already gone is reported on the next turn of
    // the event loop; one that cannot be watched (no pidfd) is never reported, and logged.
    static std::shared_ptr<ProcessExitWatch> start(pid_t pid, std::function<void(pid_t)> exited, QObject* context,
                                                   const base::Logger& logger);
    ProcessExitWatch(pid_t pid, std::function<void(pid_t)> exited, QObject* context);
    ~ProcessExitWatch() override;

    void stop() override;
    bool isStopped() const { return m_stopped; }

private:
    void begin(const base::Logger& logger);
    void report();

    pid_t m_pid;
    std::function<void(pid_t)> m_exited;
    QObject* m_context;
    base::UniqueFd m_pidfd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_reported = false;
    bool m_stopped = false;
};

} // namespace kestrova::app
