// Where the handoff socket lives, how the application claims it for itself alone, and how a
// leftover socket file is removed without ever deleting anything else. Stateless; never logs.
#pragma once

#include "kestrova_base/files/user_folders.h"
#include "kestrova_base/files/file_identity.h"
#include "kestrova_base/files/unique_fd.h"

#include <sys/un.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kestrova::handoff {

struct IntakeHandoffSocketAddress {
    IntakeHandoffSocketAddress() = delete;

    // $XDG_RUNTIME_DIR/kestrova/s, only when the variable is absolute and both folders are
    // directories (not links) of the effective user without group or other bits; the
    // "kestrova" folder is made 0700 when missing. Nothing otherwise — never a shared folder.
    static std::optional<std::filesystem::path> socketURL(const base::EnvironmentMap& environment);
    static std::optional<std::filesystem::path> socketURL();

    // A path-named Unix address; nothing when the path and its zero byte do not fit or the
    // path holds a zero byte.
    static std::optional<sockaddr_un> make(const std::filesystem::path& socketPath);
};

class IntakeHandoffSocketOwnership {
public:
    IntakeHandoffSocketOwnership() = delete;

    using Identity = base::FileIdentity;

    // The lock file "l" beside the socket, opened without following a link, checked to be a
    // regular file of ours with one link, mode 0600, and locked exclusively without waiting.
    static std::optional<base::UniqueFd> acquireLock(const std::filesystem::path& socketPath);

    // True when nothing is at the path or the socket file there (with the given identity,
    // when one is given) was removed. Never removes anything but a socket.
    static bool removeStaleSocket(const std::filesystem::path& socketPath, const std::optional<Identity>& identity);

    static std::optional<Identity> identity(const std::filesystem::path& socketPath);
};

} // namespace kestrova::handoff
