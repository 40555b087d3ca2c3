// Who is at the other end of a connected handoff socket: the same user running one of the
// accepted executables of this install, checked through the kernel's peer credentials, a
// pidfd pinned for the check and /proc/<pid>/exe. Stateless; never logs; any thread.
#pragma once

#include <filesystem>
#include <vector>

namespace kestrova::handoff {

enum class IntakeHandoffPeerCheck {
    accepted,
    replacedCode, // runs an accepted path whose file was replaced or deleted since it started
    rejected,
};

struct IntakeHandoffPeer {
    IntakeHandoffPeer() = delete;
    // `accepted`: absolute paths with links resolved. Any failure, another user, another
    // executable, or a peer that ended during the check is `rejected`.
    static IntakeHandoffPeerCheck evaluate(int fd, const std::vector<std::filesystem::path>& accepted);
};

} // namespace kestrova::handoff
