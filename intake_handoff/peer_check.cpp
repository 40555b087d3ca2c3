#include "intake_handoff/peer_check.h"

#include "intake_handoff/process_executable.h"
#include "kestrova_base/processes/sys_process.h"

#include <sys/socket.h>
#include <unistd.h>

namespace kestrova::handoff {

using base::UniqueFd;

namespace {

#ifndef SO_PEERPIDFD
constexpr int SO_PEERPIDFD = 77;
#endif

// The peer's pidfd straight from the socket where the kernel has it; else opened by pid,
// which the liveness check afterwards makes safe against a recycled pid.
UniqueFd pinPeer(int fd, pid_t pid)
{
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && length == sizeof pidfd && pidfd >= 0)
        return UniqueFd(pidfd);
    auto opened = base::pidfdOpen(pid);
    return opened ? std::move(*opened) : UniqueFd();
}

} // namespace

IntakeHandoffPeerCheck IntakeHandoffPeer::evaluate(int fd, const std::vector<std::filesystem::path>& accepted)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return IntakeHandoffPeerCheck::rejected;
    if (credentials.uid != ::geteuid() || credentials.pid <= 0)
        return IntakeHandoffPeerCheck::rejected;
    UniqueFd pidfd = pinPeer(fd, credentials.pid);
    if (!pidfd)
        return IntakeHandoffPeerCheck::rejected;
    auto running = processExecutable(credentials.pid);
    // NOTE: alive after the read means the pid still named the peer while /proc was read.
    if (!running || !base::pidfdSendSignal(pidfd.get(), 0))
        return IntakeHandoffPeerCheck::rejected;
    switch (matchExecutable(*running, accepted)) {
    case ExecutableMatch::current:
        return IntakeHandoffPeerCheck::accepted;
    case ExecutableMatch::replaced:
        return IntakeHandoffPeerCheck::replacedCode;
    case ExecutableMatch::other:
        break;
    }
    return IntakeHandoffPeerCheck::rejected;
}

} // namespace kestrova::handoff
