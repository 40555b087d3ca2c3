// Thin wrappers over the process system calls: pipes, posix_spawn, pidfds.
#pragma once

#include "kestrova_base/files/unique_fd.h"
#include "kestrova_base/log/sys_error.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrova::base {

struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

// Both ends close-on-exec.
[[nodiscard]] SysResult<Pipe> makePipe();

// Grows a pipe's kernel buffer; best effort, the old size stays on failure.
void growPipe(int fd, int bytes);

// Sets O_NONBLOCK on our own end of a pipe (the child's end is a separate description).
[[nodiscard]] SysResult<void> setNonBlocking(int fd);

// eventfd(0, EFD_CLOEXEC): a descriptor that can wake a poll.
[[nodiscard]] SysResult<UniqueFd> makeEventFd();
void signalEventFd(int fd);

struct SpawnRequest {
    std::string executable;             // used as given, never searched in PATH
    std::vector<std::string> arguments; // argv[1...]; argv[0] is the executable
    std::vector<std::string> environment; // "KEY=value" entries, the whole environment
    int stdoutFd = -1;                  // becomes the child's 1
    int stderrFd = -1;                  // becomes the child's 2
    // A child that outlives us: a session of its own and no death signal. It is started by a
    // short-lived intermediate that is reaped before the call returns, so it is never our
    // child and never our zombie; there is nothing to wait for.
    bool detached = false;
    int stdinFd = -1;                   // becomes the child's 0; /dev/null when -1
    int fd3 = -1;                       // becomes the child's 3 when set
    // No SIGKILL when the launching thread or this process dies: for a child that must finish
    // its own work (closing a file) once its input ends.
    bool survivesOurExit = false;
    // Files the child creates are its user's alone (umask 077): for tools writing into our
    // private work folders. Never for a detached child, which is a program of the user's.
    bool privateFiles = false;
};

// Starts the executable with stdin from /dev/null (or `stdinFd`), default signal dispositions,
// an empty signal mask, every descriptor above 2 (3 with `fd3`) closed, a process group of its
// own, and, unless it survives our exit, SIGKILL once the calling thread ends
// (PR_SET_PDEATHSIG), so that no child outlives a killed program. The error names the executable. A detached child (see SpawnRequest) is returned
// by its pid for the record only: it is not ours to wait for or signal.
[[nodiscard]] SysResult<pid_t> spawnProcess(const SpawnRequest& request);

// This process's umask, read without changing it; 022 when it cannot be read.
mode_t fileCreationMask();

[[nodiscard]] SysResult<UniqueFd> pidfdOpen(pid_t pid);
[[nodiscard]] SysResult<void> pidfdSendSignal(int pidfd, int signal);

// Blocks until the process has ended, leaving it unreaped (the pid stays reserved).
[[nodiscard]] SysResult<void> waitPidfdExited(int pidfd);

// How a reaped process ended.
struct ChildExit {
    int status = 0;         // its exit status, or the signal that ended it
    bool signalled = false; // killed by `status`, core dump or not
    bool operator==(const ChildExit&) const = default;
};

// Reaps an ended process.
[[nodiscard]] SysResult<ChildExit> reapPidfd(int pidfd);

// Parent's environment as "KEY=value" entries, with `overrides` replacing or adding keys.
std::vector<std::string> mergedEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides);

} // namespace kestrova::base
