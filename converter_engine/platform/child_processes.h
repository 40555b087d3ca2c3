// Direct children of a process, read from /proc.
#pragma once

#include <sys/types.h>

#include <vector>

namespace kestrova::platform {

inline constexpr std::size_t kMaxListedChildren = 64;

// At most 64 direct children of `pid`, from /proc/<pid>/task/*/children, or from every
// /proc/*/stat when the kernel lacks that file. Empty when nothing can be read.
std::vector<pid_t> childProcessIDs(pid_t pid);

// Signals `pid` only while it still is a child of `parent`: the check runs on a pidfd
// opened first, so a recycled pid is never hit. False when not signalled.
bool signalChildOf(pid_t pid, pid_t parent, int signal);

} // namespace kestrova::platform
