/*
 * Reads what a process runs from its /proc exe link and compares it against accepted paths.
 * processExecutable records the reported path, a deleted flag and the identity of the running
 * file. matchExecutable then decides current, replaced or other from the path text and a fresh
 * stat of that path on disk.
 */
#include "intake_handoff/process_executable.h"

#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <string_view>

namespace kestrova::handoff {

std::optional<ProcessExecutable> processExecutable(pid_t pid)
{
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[PATH_MAX + 16];
    ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    // A result that fills the whole buffer may be truncated, so it is refused.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer)
        return std::nullopt;
    auto st = base::statAt(AT_FDCWD, link, 0);
    if (!st)
        return std::nullopt;
    ProcessExecutable executable;
    executable.path.assign(buffer, static_cast<std::size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";
    if (executable.path.ends_with(kDeleted)) {
        executable.path.resize(executable.path.size() - kDeleted.size());
        executable.deleted = true;
    }
    executable.file = base::FileIdentity::of(*st);
    return executable;
}

ExecutableMatch matchExecutable(const ProcessExecutable& running, const std::vector<std::filesystem::path>& accepted)
{
    for (const auto& path : accepted) {
        // Paths compare as exact text, so the first accepted entry spelled the same way decides
        // the result.
        if (running.path != path.native())
            continue;
        if (running.deleted)
            return ExecutableMatch::replaced;
        auto onDisk = base::statAt(AT_FDCWD, path, 0);
        if (onDisk && S_ISREG(onDisk->st_mode) && base::FileIdentity::of(*onDisk) == running.file)
            return ExecutableMatch::current;
        return ExecutableMatch::replaced;
    }
    return ExecutableMatch::other;
}

} // namespace kestrova::handoff
