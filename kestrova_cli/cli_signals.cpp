#include "kestrova_cli/cli_signals.h"

#include "kestrova_cli/cli_commands.h"
#include "kestrova_cli/cli_texts.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::cli {

namespace {

sigset_t terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP); // a closed terminal: cancel and clean up like SIGTERM
    return set;
}

void writeToStandardError(std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

bool blockTerminationSignals()
{
    const sigset_t set = terminationSignals();
    return ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

InterruptWatcher::InterruptWatcher()
{
    const sigset_t set = terminationSignals();
    m_signals.reset(::signalfd(-1, &set, SFD_CLOEXEC));
    m_stop.reset(::eventfd(0, EFD_CLOEXEC));
    if (m_signals && m_stop)
        m_thread = std::thread([this] { watch(); });
}

InterruptWatcher::~InterruptWatcher()
{
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        while (::write(m_stop.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }
}

void InterruptWatcher::setCancel(std::function<void()> cancel)
{
    bool already = false;
    {
        std::lock_guard guard(m_lock);
        m_cancel = cancel;
        already = m_interrupted;
    }
    if (already && cancel)
        cancel();
}

void InterruptWatcher::clearCancel()
{
    std::lock_guard guard(m_lock);
    m_cancel = nullptr;
}

bool InterruptWatcher::interrupted() const
{
    std::lock_guard guard(m_lock);
    return m_interrupted;
}

void InterruptWatcher::watch()
{
    for (;;) {
        pollfd fds[2] = {{m_signals.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        signalfd_siginfo info{};
        if (::read(m_signals.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            continue;
        std::function<void()> cancel;
        bool again = false;
        {
            std::lock_guard guard(m_lock);
            again = m_interrupted;
            m_interrupted = true;
            cancel = m_cancel;
        }
        if (info.ssi_signo == SIGINT) {
            // NOTE: a second Ctrl-C ends the tool at once. The kernel kills its children
            // (they die with the thread that started them) and the next run sweeps the
            // folders they leave, whose owner is then gone.
            if (again)
                ::_exit(kExitInterrupted);
            // On a terminal, the progress bar's line is cleared first.
            const std::string_view clearLine = ::isatty(STDERR_FILENO) == 1 ? "\r\033[K" : "";
            writeToStandardError(std::string(clearLine) + std::string(kCancellingText) + "\n");
        }
        // Outside the lock: the job's cancel never blocks, but it takes the job's own lock.
        if (cancel)
            cancel();
    }
}

} // namespace kestrova::cli
