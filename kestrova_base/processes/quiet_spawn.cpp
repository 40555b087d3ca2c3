/*
 * Starts a program with its output discarded. Standard output and error share one /dev/null
 * descriptor, and the environment is this process's own. The Tie value selects the detached flag
 * or the survives-our-exit flag. launchDetached keeps only success or failure.
 */
#include "kestrova_base/processes/quiet_spawn.h"

#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/processes/sys_process.h"

#include <fcntl.h>

namespace kestrova::base {

SysResult<pid_t> spawnQuietly(const QuietSpawn& spawn)
{
    if (!spawn.program.is_absolute())
        return sysFailure("spawn " + spawn.program.string(), EINVAL);
    auto nullOutput = openAt(AT_FDCWD, "/dev/null", O_WRONLY);
    if (!nullOutput)
        return std::unexpected(nullOutput.error());
    SpawnRequest request;
    request.executable = spawn.program.string();
    request.arguments = spawn.arguments;
    // An empty override list yields the inherited environment unchanged.
    request.environment = mergedEnvironment({});
    request.stdoutFd = nullOutput->get();
    request.stderrFd = nullOutput->get();
    request.detached = spawn.tie == QuietSpawn::Tie::detached;
    request.survivesOurExit = spawn.tie == QuietSpawn::Tie::survivesUs;
    return spawnProcess(request);
}

SysResult<void> launchDetached(const std::filesystem::path& program, std::vector<std::string> arguments)
{
    auto spawned = spawnQuietly({.program = program, .arguments = std::move(arguments), .tie = QuietSpawn::Tie::detached});
    if (!spawned)
        return std::unexpected(spawned.error());
    return {};
}

} // namespace kestrova::base
