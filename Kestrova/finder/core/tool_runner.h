// The registrar's child processes (a file manager's --quit, gsettings): one seam, run by the
// engine's process runner with a time-out that reads as failure.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

struct ToolRun {
    int exitCode = 0;
    std::string output; // standard output, valid UTF-8 or empty
    bool operator==(const ToolRun&) const = default;
};

// Blocks the calling thread (never the GUI thread). Absent when the program could not be
// launched, timed out, or its output was not complete.
using ToolRunner = std::function<std::optional<ToolRun>(const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments)>;

inline constexpr double kToolTimeoutSeconds = 15.0;

// ProcessRunner with the time-out (SIGTERM, then SIGKILL).
ToolRunner processToolRunner(double timeoutSeconds = kToolTimeoutSeconds);

} // namespace kestrova::app
