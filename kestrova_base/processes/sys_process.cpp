#include "kestrova_base/processes/sys_process.h"

#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <sys/pidfd.h>
}

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>

extern char** environ;

// glibc's own name for clone, which sanitizer runtimes do not intercept: they take a clone for
// a fork and would run their fork handling in a child that shares our memory.
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* argument, ...);

namespace kestrova::base {

namespace {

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

void growPipe(int fd, int bytes)
{
    (void)::fcntl(fd, F_SETPIPE_SZ, bytes);
}

SysResult<void> setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return sysFailure("fcntl");
    return {};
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
    std::uint64_t one = 1;
    (void)retryOnEintr([&] { return ::write(fd, &one, sizeof one); });
}

namespace {

// What the cloned child needs, all prepared before the clone: it may only make system calls.
struct ChildSetup {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
    int fd3 = -1;
    bool survivesOurExit = false;
    bool privateFiles = false;
    pid_t parent = -1;
    int error = 0; // set by the child when it cannot exec; read once the parent resumes
    bool detached = false;
    int detachedErrorFd = -1; // a detached child's exec failure, written as an int
    pid_t detachedPid = -1;   // set by the intermediate before it exits
};

// The kernel's sigaction layout, for the raw system call.
struct KernelSigaction {
    void (*handler)(int) = nullptr;
    unsigned long flags = 0;
    void (*restorer)() = nullptr;
    unsigned long mask = 0;
};

#define KESTROVA_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined"), noinline))

// A raw system call's result: negative errno on failure.
KESTROVA_CHILD_CODE long rawCall(long result)
{
    return result < 0 ? -static_cast<long>(errno) : result;
}

KESTROVA_CHILD_CODE void failChild(ChildSetup* setup, long result)
{
    setup->error = static_cast<int>(-result);
    ::syscall(SYS_exit_group, 127);
}

// The grandchild of a detached start, in a copy of the intermediate's memory: failures go
// back through the descriptor, which its exec closes.
KESTROVA_CHILD_CODE void failDetached(const ChildSetup* setup, long result)
{
    const int code = static_cast<int>(-result);
    (void)::syscall(SYS_write, setup->detachedErrorFd, &code, sizeof code);
    ::syscall(SYS_exit_group, 127);
}

KESTROVA_CHILD_CODE void execDetached(ChildSetup* setup)
{
    if (long r = rawCall(::syscall(SYS_setsid)); r < 0)
        failDetached(setup, r);
    const int moves[3][2] = {{setup->stdinFd, 0}, {setup->stdoutFd, 1}, {setup->stderrFd, 2}};
    for (const auto& move : moves) {
        long r = move[0] == move[1] ? rawCall(::syscall(SYS_fcntl, move[1], F_SETFD, 0))
                                    : rawCall(::syscall(SYS_dup3, move[0], move[1], 0));
        if (r < 0)
            failDetached(setup, r);
    }
    const unsigned errorFd = static_cast<unsigned>(setup->detachedErrorFd);
    if (errorFd > 3)
        (void)::syscall(SYS_close_range, 3, errorFd - 1, 0);
    (void)::syscall(SYS_close_range, errorFd + 1, ~0U, 0);
    const unsigned long none = 0;
    (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    failDetached(setup, rawCall(::syscall(SYS_execve, setup->path, setup->argv, setup->envp)));
}

// The intermediate of a detached start: forks the grandchild and exits at once, leaving it to
// the system's reaper.
KESTROVA_CHILD_CODE void startDetached(ChildSetup* setup)
{
    long pid = rawCall(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
    if (pid < 0)
        failChild(setup, pid);
    if (pid == 0)
        execDetached(setup);
    setup->detachedPid = static_cast<pid_t>(pid);
    ::syscall(SYS_exit_group, 0);
}

// Runs in the child, on its own stack but in the parent's memory (the parent waits until
// exec or exit). NOTE: raw system calls only and no instrumentation: a libc or sanitizer
// wrapper would act on the parent's state (its errno aside, which the parent reads back).
KESTROVA_CHILD_CODE int childMain(void* argument)
{
    auto* setup = static_cast<ChildSetup*>(argument);
    // A handler of ours must never run here: every disposition back to default first.
    KernelSigaction defaultAction;
    defaultAction.handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        (void)::syscall(SYS_rt_sigaction, signal, &defaultAction, nullptr, sizeof(unsigned long));
    if (setup->detached)
        startDetached(setup);
    // Killed with the thread that launched it; a parent already gone means no run at all.
    if (!setup->survivesOurExit) {
        if (long r = rawCall(::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0)); r < 0)
            failChild(setup, r);
        if (::syscall(SYS_getppid) != setup->parent)
            failChild(setup, -ESRCH);
    }
    // The umask is the child's own: without CLONE_FS it does not reach us.
    if (setup->privateFiles)
        (void)::syscall(SYS_umask, 077);
    // Its own process group, so that a cancel reaches everything it starts.
    if (long r = rawCall(::syscall(SYS_setpgid, 0, 0)); r < 0)
        failChild(setup, r);
    const int moves[3][2] = {{setup->stdinFd, 0}, {setup->stdoutFd, 1}, {setup->stderrFd, 2}};
    for (const auto& move : moves) {
        long r = move[0] == move[1] ? rawCall(::syscall(SYS_fcntl, move[1], F_SETFD, 0))
                                    : rawCall(::syscall(SYS_dup3, move[0], move[1], 0));
        if (r < 0)
            failChild(setup, r);
    }
    unsigned firstClosed = 3;
    if (setup->fd3 >= 0) {
        long r = setup->fd3 == 3 ? rawCall(::syscall(SYS_fcntl, 3, F_SETFD, 0))
                                 : rawCall(::syscall(SYS_dup3, setup->fd3, 3, 0));
        if (r < 0)
            failChild(setup, r);
        firstClosed = 4;
    }
    // Every descriptor is close-on-exec already; this guards against one opened by a library
    // that forgot.
    (void)::syscall(SYS_close_range, firstClosed, ~0U, 0);
    const unsigned long none = 0;
    (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    failChild(setup, rawCall(::syscall(SYS_execve, setup->path, setup->argv, setup->envp)));
    return 127;
}

constexpr std::size_t kChildStackBytes = 64 * 1024;

} // namespace

SysResult<pid_t> spawnProcess(const SpawnRequest& request)
{
    auto nullInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullInput < 0)
        return sysFailure("open /dev/null");
    UniqueFd input(nullInput);
    auto argv = pointers(request.arguments, &request.executable);
    auto envp = pointers(request.environment);
    ChildSetup setup;
    setup.path = request.executable.c_str();
    setup.argv = argv.data();
    setup.envp = envp.data();
    setup.stdinFd = request.stdinFd >= 0 ? request.stdinFd : input.get();
    setup.stdoutFd = request.stdoutFd;
    setup.stderrFd = request.stderrFd;
    setup.fd3 = request.fd3;
    setup.survivesOurExit = request.survivesOurExit;
    setup.privateFiles = request.privateFiles && !request.detached;
    setup.parent = ::getpid();
    std::optional<Pipe> detachedErrors;
    if (request.detached) {
        auto made = makePipe();
        if (!made)
            return std::unexpected(made.error());
        detachedErrors = std::move(*made);
        setup.detached = true;
        setup.detachedErrorFd = detachedErrors->writeEnd.get();
    }
    std::unique_ptr<char[]> stack(new char[kChildStackBytes]);

    // Blocked here so that no signal handler runs in the child before it resets them.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    // NOTE: clone with CLONE_VM | CLONE_VFORK, as posix_spawn does itself, because only code
    // in the child can set PR_SET_PDEATHSIG and the process group before exec.
    const pid_t pid = __clone(childMain, stack.get() + kChildStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0)
        return sysFailure("clone " + request.executable, cloneError);
    if (setup.error != 0) {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {}
        return sysFailure("spawn " + request.executable, setup.error);
    }
    if (!detachedErrors)
        return pid;
    // The intermediate has exited: reaped here, so the detached child is never ours.
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {}
    detachedErrors->writeEnd.reset();
    int code = 0;
    const ssize_t got = retryOnEintr([&] { return ::read(detachedErrors->readEnd.get(), &code, sizeof code); });
    if (got == static_cast<ssize_t>(sizeof code))
        return sysFailure("spawn " + request.executable, code);
    return setup.detachedPid;
}

mode_t fileCreationMask()
{
    // umask(2) can only be read by setting it, which would race with other threads' files.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("Umask:"))
            continue;
        const std::string value = line.substr(6);
        char* end = nullptr;
        const unsigned long mask = std::strtoul(value.c_str(), &end, 8);
        if (end != value.c_str() && mask <= 0777)
            return static_cast<mode_t>(mask);
    }
    return 022;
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
    if (retryOnEintr([&] { return ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOWAIT); }) != 0)
        return sysFailure("waitid");
    return {};
}

SysResult<ChildExit> reapPidfd(int pidfd)
{
    siginfo_t info{};
    if (retryOnEintr([&] { return ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED); }) != 0)
        return sysFailure("waitid");
    return ChildExit{info.si_status, info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED};
}

std::vector<std::string> mergedEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides)
{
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

} // namespace kestrova::base
