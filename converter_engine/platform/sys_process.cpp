/*
 * Thin Linux wrappers for child processes: close-on-exec pipes and eventfds, posix_spawn with
 * stdin from /dev/null and stdout and stderr redirected, pidfd open, signal, wait and reap, and an
 * environment list merged with overrides. Errors come back as SysResult values built by sysFailure
 * from errno or the posix_spawn return code.
 */
#include "converter_engine/platform/sys_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <sys/pidfd.h>
}

#include <cstring>
#include <set>

extern char** environ;

namespace kestrova::platform {

namespace {

// posix_spawn's objects need destroy calls on every path.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnActions()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnActions()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// Builds the null-terminated char* array that argv and envp need; `first`, when given, becomes
// element 0, hence the two extra reserved slots. The pointers borrow the strings, which must
// outlive the spawn.
std::vector<char*> pointers(const std::vector<std::string>& texts, const std::string* first = nullptr)
{
    std::vector<char*> result;
    result.reserve(texts.size() + 2);
    if (first)
        result.push_back(const_cast<char*>(first->c_str()));
    for (const auto& t : texts)
        result.push_back(const_cast<char*>(t.c_str()));
    result.push_back(nullptr);
    return result;
}

} // namespace

SysResult<Pipe> makePipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return sysFailure("pipe2");
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Resizing the pipe is best effort: on failure the pipe keeps its current size.
void growPipe(int fd, int bytes)
{
    (void)::fcntl(fd, F_SETPIPE_SZ, bytes);
}

SysResult<UniqueFd> makeEventFd()
{
    int fd = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0)
        return sysFailure("eventfd");
    return UniqueFd(fd);
}

void signalEventFd(int fd)
{
    // An eventfd counter takes an 8-byte value; writing 1 adds to the counter and wakes a waiting
    // reader.
    std::uint64_t one = 1;
    (void)retryOnEintr([&] { return ::write(fd, &one, sizeof one); });
}

SysResult<pid_t> spawnProcess(const SpawnRequest& request)
{
    SpawnActions s;
    int rc = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&s.actions, request.stdoutFd, 1);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&s.actions, request.stderrFd, 2);
    // Every descriptor is close-on-exec already; this guards against one opened by a
    // library that forgot.
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    // The child starts with every signal at its default action and none blocked, whatever the
    // parent had set.
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&s.attributes, &all);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&s.attributes, &none);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&s.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // posix_spawn setup calls return an errno value directly; the first one that fails becomes the
    // reported error.
    if (rc != 0)
        return sysFailure("posix_spawn setup", rc);

    auto argv = pointers(request.arguments, &request.executable);
    auto envp = pointers(request.environment);
    pid_t pid = -1;
    // argv[0] is the executable path itself; posix_spawn does not search PATH, so the path must be
    // usable as given.
    rc = posix_spawn(&pid, request.executable.c_str(), &s.actions, &s.attributes, argv.data(), envp.data());
    if (rc != 0)
        return sysFailure("posix_spawn " + request.executable, rc);
    return pid;
}

SysResult<UniqueFd> pidfdOpen(pid_t pid)
{
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return sysFailure("pidfd_open");
    // The kernel always sets close-on-exec on a pidfd.
    return UniqueFd(fd);
}

SysResult<void> pidfdSendSignal(int pidfd, int signal)
{
    if (::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) != 0)
        return sysFailure("pidfd_send_signal");
    return {};
}

SysResult<void> waitPidfdExited(int pidfd)
{
    siginfo_t info{};
    // WNOWAIT waits for the exit but leaves the child unreaped, so the pidfd still names it until
    // reapPidfd collects it.
    if (retryOnEintr([&] { return ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOWAIT); }) != 0)
        return sysFailure("waitid");
    return {};
}

SysResult<int> reapPidfd(int pidfd)
{
    siginfo_t info{};
    if (retryOnEintr([&] { return ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED); }) != 0)
        return sysFailure("waitid");
    // si_status holds the exit code, or the signal number for a child killed by a signal.
    return info.si_status;
}

std::vector<std::string> mergedEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides)
{
    // Any key named by an override drops the inherited entry; inherited entries without '=' are
    // skipped as well.
    std::set<std::string, std::less<>> replaced;
    for (const auto& [key, value] : overrides)
        replaced.insert(key);
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto eq = text.find('=');
        if (eq == std::string_view::npos || replaced.contains(text.substr(0, eq)))
            continue;
        result.emplace_back(text);
    }
    std::set<std::string, std::less<>> added;
    // Later overrides win; emit each key once.
    for (auto it = overrides.rbegin(); it != overrides.rend(); ++it) {
        if (added.insert(it->first).second)
            result.push_back(it->first + "=" + it->second);
    }
    return result;
}

} // namespace kestrova::platform
