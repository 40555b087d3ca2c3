/*
 * Finds the handoff socket path in a private folder under the user's runtime directory and turns
 * it into a Unix address. It also takes an exclusive lock file beside the socket, and removes a
 * leftover socket entry only when it really is a socket. socketURL creates and checks the folder
 * that both the socket and the lock file "l" share, so acquireLock expects a path that socketURL
 * produced. Each stat here works on the entry itself, not on where a final symbolic link points.
 */
#include "intake_handoff/handoff_socket.h"

#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace kestrova::handoff {

using base::UniqueFd;

namespace {

bool isPrivateFolder(const std::filesystem::path& folder)
{
    // The final component is not followed, so a symbolic link to a directory is refused. Mode &
    // 077 must be zero, meaning no group or other bits: 0700 passes, 0750 fails.
    auto st = base::statAt(AT_FDCWD, folder, AT_SYMLINK_NOFOLLOW);
    return st && S_ISDIR(st->st_mode) && st->st_uid == ::geteuid() && (st->st_mode & 077) == 0;
}

} // namespace

std::optional<std::filesystem::path> IntakeHandoffSocketAddress::socketURL(const base::EnvironmentMap& environment)
{
    auto it = environment.find("XDG_RUNTIME_DIR");
    if (it == environment.end() || it->second.empty() || it->second.front() != '/')
        return std::nullopt;
    std::filesystem::path runtime = it->second;
    if (!isPrivateFolder(runtime))
        return std::nullopt;
    std::filesystem::path folder = runtime / "kestrova";
    // EEXIST is tolerated because the folder may remain from an earlier run; the isPrivateFolder
    // check that follows decides whether the existing entry is acceptable.
    if (auto made = base::mkdirAt(AT_FDCWD, folder, 0700); !made && made.error().code != EEXIST)
        return std::nullopt;
    if (!isPrivateFolder(folder))
        return std::nullopt;
    return folder / "s";
}

std::optional<std::filesystem::path> IntakeHandoffSocketAddress::socketURL()
{
    return socketURL(base::processEnvironment());
}

std::optional<sockaddr_un> IntakeHandoffSocketAddress::make(const std::filesystem::path& socketPath)
{
    const std::string& text = socketPath.native();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the text plus a terminating zero, so a path of exactly sizeof sun_path
    // bytes is refused. An embedded zero would cut short the name the kernel sees.
    if (text.empty() || text.size() + 1 > sizeof address.sun_path || text.find('\0') != std::string::npos)
        return std::nullopt;
    // No terminator is copied: the zero-initialised address already has zero bytes after the text.
    std::memcpy(address.sun_path, text.data(), text.size());
    return address;
}

std::optional<UniqueFd> IntakeHandoffSocketOwnership::acquireLock(const std::filesystem::path& socketPath)
{
    // O_NOFOLLOW refuses a symbolic link placed at "l"; O_CREAT makes the file on first use.
    auto fd = base::openAt(AT_FDCWD, socketPath.parent_path() / "l", O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (!fd)
        return std::nullopt;
    auto st = base::fstatFd(fd->get());
    // The checks run on the opened descriptor, so the file checked is the file that gets locked. A
    // link count of 1 refuses a hard link to some other file.
    if (!st || !S_ISREG(st->st_mode) || st->st_uid != ::geteuid() || st->st_nlink != 1)
        return std::nullopt;
    // The creation mode only applies when the file is new, so an existing file with looser bits is
    // reset to 0600 here.
    if (!base::fchmodFd(fd->get(), 0600))
        return std::nullopt;
    // LOCK_NB makes a second owner fail at once instead of waiting. The lock stays held while the
    // returned descriptor stays open.
    if (base::retryOnEintr([&] { return ::flock(fd->get(), LOCK_EX | LOCK_NB); }) != 0)
        return std::nullopt;
    return std::move(*fd);
}

bool IntakeHandoffSocketOwnership::removeStaleSocket(const std::filesystem::path& socketPath,
                                                     const std::optional<Identity>& identity)
{
    auto st = base::statAt(AT_FDCWD, socketPath, AT_SYMLINK_NOFOLLOW);
    // A missing path counts as already removed; any other stat error is a failure.
    if (!st)
        return st.error().code == ENOENT;
    if (!S_ISSOCK(st->st_mode))
        return false;
    // With an identity given, a socket replaced since that identity was recorded is left in place.
    if (identity && *identity != Identity::of(*st))
        return false;
    return base::unlinkAt(AT_FDCWD, socketPath, 0).has_value();
}

std::optional<IntakeHandoffSocketOwnership::Identity>
IntakeHandoffSocketOwnership::identity(const std::filesystem::path& socketPath)
{
    auto st = base::statAt(AT_FDCWD, socketPath, AT_SYMLINK_NOFOLLOW);
    if (!st || !S_ISSOCK(st->st_mode))
        return std::nullopt;
    return Identity::of(*st);
}

} // namespace kestrova::handoff
