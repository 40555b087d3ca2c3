// What a running process executes, read from /proc/<pid>/exe: the path the kernel reports
// (with " (deleted)" split off) and the identity of the running file itself.
#pragma once

#include "kestrova_base/files/file_identity.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::handoff {

struct ProcessExecutable {
    std::string path;  // as the kernel reports it, the " (deleted)" mark removed
    bool deleted = false;
    base::FileIdentity file; // the running file, even when it is gone from its path
};

std::optional<ProcessExecutable> processExecutable(pid_t pid);

enum class ExecutableMatch {
    current,  // same path, the file there is the one running
    replaced, // same path, but deleted or another file there now
    other,    // not one of the given paths
};

// Compares against each accepted path (absolute, links resolved) as it is on disk now.
ExecutableMatch matchExecutable(const ProcessExecutable& running, const std::vector<std::filesystem::path>& accepted);

} // namespace kestrova::handoff
