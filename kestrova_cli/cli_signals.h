// SIGINT, SIGTERM and SIGHUP for the command-line tool: read from a signalfd on a thread of
// their own, they cancel the running job (5 s grace) and stop the tool from starting another.
// The first Ctrl-C says "Cancelling…"; a second one ends the tool at once.
#pragma once

#include "kestrova_base/files/unique_fd.h"

#include <functional>
#include <mutex>
#include <thread>

namespace kestrova::cli {

// Call `blockTerminationSignals` first thing in main, before any thread exists, so that
// every thread leaves SIGINT, SIGTERM and SIGHUP to the signalfd. Children are spawned with an
// empty signal mask, so they still receive them.
bool blockTerminationSignals();

class InterruptWatcher {
public:
    InterruptWatcher();
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

    // The cancel action of the job running now; it runs at once when a signal already came.
    void setCancel(std::function<void()> cancel);
    void clearCancel();
    bool interrupted() const;

private:
    void watch();

    base::UniqueFd m_signals;
    base::UniqueFd m_stop;
    mutable std::mutex m_lock; // guards the two below
    std::function<void()> m_cancel;
    bool m_interrupted = false;
    std::thread m_thread;
};

} // namespace kestrova::cli
