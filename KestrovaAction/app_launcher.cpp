#include "KestrovaAction/app_launcher.h"

#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/processes/sys_process.h"

#include <fcntl.h>

namespace kestrova::handoff {

platform::SysResult<void> launchApplication(const std::filesystem::path& executable, const std::optional<std::string>& url)
{
    if (!executable.is_absolute())
        return platform::sysFailure("spawn " + executable.string(), EINVAL);
    auto nullOutput = platform::openAt(AT_FDCWD, "/dev/null", O_WRONLY);
    if (!nullOutput)
        return std::unexpected(nullOutput.error());
    platform::SpawnRequest request;
    request.executable = executable.string();
    if (url)
        request.arguments.push_back(*url);
    request.environment = platform::mergedEnvironment({});
    request.stdoutFd = nullOutput->get();
    request.stderrFd = nullOutput->get();
    request.detached = true;
    auto spawned = platform::spawnProcess(request);
    if (!spawned)
        return std::unexpected(spawned.error());
    return {};
}

} // namespace kestrova::handoff
