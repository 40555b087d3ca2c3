// The one bounded runner of system tools behind the support report.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

inline constexpr double kDiagnosticToolTimeoutSeconds = 15.0;

// Blocks the calling thread (never the GUI thread) until the tool ends or is ended at the
// time-out. Standard error joins standard output. Nothing when the program is not executable,
// cannot start, times out, says more than the runner keeps (4 MiB), leaves output undrained,
// exits non-zero while `requireZeroExit` holds, prints nothing, or prints invalid UTF-8: a
// partial or garbled output never reaches the report.
std::optional<std::string> runDiagnosticTool(const std::filesystem::path& executable,
                                             const std::vector<std::string>& arguments, bool requireZeroExit,
                                             double timeoutSeconds = kDiagnosticToolTimeoutSeconds);

// `text` split at line feeds, empty lines dropped.
std::vector<std::string> nonEmptyLines(std::string_view text);

} // namespace kestrova::app
