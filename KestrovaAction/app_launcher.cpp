#include "KestrovaAction/app_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <vector>

extern char** environ;

namespace kestrova::handoff {

platform::SysResult<void> launchApplication(const std::filesystem::path& executable, const std::optional<std::string>& url)
{
    if (!executable.is_absolute())
        return platform::sysFailure("posix_spawn " + executable.string(), EINVAL);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    int rc = 0;
    for (int fd = 0; fd <= 2 && rc == 0; ++fd)
        rc = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&attributes, &all);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&attributes, &none);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::string program = executable.string();
    std::vector<char*> argv{program.data()};
    std::string argument = url.value_or("");
    if (url)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (rc == 0)
        rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return platform::sysFailure("posix_spawn " + program, rc);
    return {};
}

} // namespace kestrova::handoff
