// Direct children of a process, read from /proc.
#pragma once

#include "kestrova_base/files/unique_fd.h"

#include <sys/types.h>

#include <vector>

namespace kestrova::base {

inline constexpr std::size_t kMaxListedChildren = 64;

// At most 64 direct children of `pid`, from /proc/<pid>/task/*/children, or from every
// /proc/*/stat when the kernel lacks that file. Empty when nothing can be read.
std::vector<pid_t> childProcessIDs(pid_t pid);

// pidfds of the direct children of `parent` (at most 64). Each is checked to be a child
// of `parent` after its pidfd was opened, so a recycled pid is never pinned; signals sent
// through them later reach those processes even once `parent` has died.
std::vector<UniqueFd> pinChildProcesses(pid_t parent);

} // namespace kestrova::base
