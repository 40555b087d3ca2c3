// Starting a program of the user's with its output going nowhere: the desktop's helpers and
// settings, and our own app started from the helper, which speak to the user themselves.
#pragma once

#include "kestrova_base/log/sys_error.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::base {

struct QuietSpawn {
    // What becomes of the started program.
    enum class Tie {
        detached,   // never our child nor our zombie: nothing to wait for or reap
        survivesUs, // our child, for the caller to reap; it stays when we end
    };

    std::filesystem::path program;      // absolute; a relative one is refused with EINVAL
    std::vector<std::string> arguments; // argv[1...]
    Tie tie = Tie::detached;
};

// Starts the program in our environment with stdin, stdout and stderr on /dev/null and no
// other descriptor of ours. The pid is the caller's to reap only for `survivesUs`; a detached
// program's pid is for the record. A program that cannot be started is an error naming it.
// Any thread.
[[nodiscard]] SysResult<pid_t> spawnQuietly(const QuietSpawn& spawn);

// A detached start: the program stays open whatever happens to us.
[[nodiscard]] SysResult<void> launchDetached(const std::filesystem::path& program, std::vector<std::string> arguments = {});

} // namespace kestrova::base
