/*
 * Turns one process's end into at most one queued callback. start first puts the watch in a
 * shared_ptr and only then calls begin, because report uses weak_from_this, which is empty until a
 * shared_ptr owns the object. begin opens a pidfd and has a QSocketNotifier call report when it
 * turns readable. report disables the notifier and hands the callback to deliverLater, which runs
 * it on context's thread only while the handle is still held and the watch not stopped.
 */
#include "Kestrova/recording/monitors/process_exit_watch.h"

#include "kestrova_base/processes/sys_process.h"

#include <cerrno>

namespace kestrova::app {

std::shared_ptr<ProcessExitWatch> ProcessExitWatch::start(pid_t pid, std::function<void(pid_t)> exited,
                                                          QObject* context, const base::Logger& logger)
{
    auto watch = std::make_shared<ProcessExitWatch>(pid, std::move(exited), context);
    watch->begin(logger);
    return watch;
}

ProcessExitWatch::ProcessExitWatch(pid_t pid, std::function<void(pid_t)> exited, QObject* context)
    : m_pid(pid), m_exited(std::move(exited)), m_context(context)
{
}

ProcessExitWatch::~ProcessExitWatch()
{
    stop();
}

void ProcessExitWatch::begin(const base::Logger& logger)
{
    auto pidfd = base::pidfdOpen(m_pid);
    if (!pidfd) {
        // No such process: it ended before we looked.
        if (pidfd.error().code == ESRCH && m_pid > 0) {
            report();
            return;
        }
        logger.error("cannot watch process %{public}d for its end: %{public}s", static_cast<int>(m_pid),
                     pidfd.error().message());
        return;
    }
    m_pidfd = std::move(*pidfd);
    m_notifier = std::make_unique<QSocketNotifier>(m_pidfd.get(), QSocketNotifier::Read);
    // The notifier is both sender and context, so resetting it in stop() also ends this
    // connection.
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { report(); });
}

void ProcessExitWatch::report()
{
    if (m_reported || m_stopped)
        return;
    m_reported = true;
    // A pidfd stays readable once the process ended; one report is all there is.
    if (m_notifier)
        m_notifier->setEnabled(false);
    deliverLater(m_context, weak_from_this(), [](ProcessExitWatch& watch) {
        if (watch.m_exited)
            watch.m_exited(watch.m_pid);
    });
}

void ProcessExitWatch::stop()
{
    // Set first, so a delivery already queued by report finds isStopped() true and drops the
    // callback.
    m_stopped = true;
    m_notifier.reset();
    m_pidfd.reset();
}

} // namespace kestrova::app
