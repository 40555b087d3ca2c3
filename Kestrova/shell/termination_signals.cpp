/*
 * Turns SIGTERM and SIGINT into a Qt signal through a pipe to itself. The handler writes the
 * signal number as one byte to the pipe's write end. A socket notifier on the read end then runs
 * drain on the GUI thread, which emits terminationRequested once per byte. The handler finds the
 * write end through an atomic global, which is set once the pipe is ready and cleared after the
 * default handlers are restored.
 */
#include "Kestrova/shell/termination_signals.h"

#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/processes/sys_process.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kestrova::app {

namespace {

std::atomic<int> g_writeFd{-1};

extern "C" void onTerminationSignal(int number)
{
    // write may change errno, so it is restored for the code the signal interrupted.
    const int savedErrno = errno;
    // -1 before installation or after teardown, and then the handler writes nothing.
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full pipe already holds a pending request; nothing more to say.
        (void)!::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void setHandler(int number, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(number, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    auto pipe = base::makePipe();
    // Without a pipe no handler is installed, the signals keep their default action, and
    // isInstalled is false.
    if (!pipe)
        return;
    for (int fd : {pipe->readEnd.get(), pipe->writeEnd.get()})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_readEnd = std::move(pipe->readEnd);
    m_writeEnd = std::move(pipe->writeEnd);
    m_notifier = new QSocketNotifier(m_readEnd.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    g_writeFd.store(m_writeEnd.get());
    setHandler(SIGTERM, onTerminationSignal);
    setHandler(SIGINT, onTerminationSignal);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    setHandler(SIGTERM, SIG_DFL);
    setHandler(SIGINT, SIG_DFL);
    // Cleared only after the defaults are back, so no handler can run with a closed descriptor.
    g_writeFd.store(-1);
}

void TerminationSignals::drain()
{
    unsigned char bytes[16];
    for (;;) {
        const auto read = base::readFd(m_readEnd.get(), bytes, sizeof bytes);
        // The loop ends on a failed read, as on an empty non-blocking pipe, or on zero bytes.
        if (!read || *read == 0)
            return;
        for (std::size_t i = 0; i < *read; ++i)
            emit terminationRequested(bytes[i]);
    }
}

} // namespace kestrova::app
