// The report's sections on what is installed: the Quick Actions, the helper programs and the
// run paths of the main binary and ffmpeg.
#pragma once

#include "Kestrova/settings/support/support_report_environment.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

// Each returns complete text, every line ending in a line feed; none fails.
// Nothing for `rows`: the query did not answer in time.
std::string quickActionsReportSection(const std::optional<std::vector<QuickActionReportRow>>& rows);
std::string helpersReportSection(const SupportReportEnvironment& environment);
std::string runPathReportSection(const SupportReportEnvironment& environment);

// "owner=<user> mode=<octal> sha256=<hex>" of a file; nothing when it cannot be read.
std::optional<std::string> integrityText(const std::filesystem::path& file);
// 64 lowercase hexadecimal digits, read in 1 MiB chunks; nothing when unreadable.
std::optional<std::string> sha256HexOfFile(const std::filesystem::path& file);
// The expected hash of `program` in a manifest's table: the 64 hexadecimal digits after
// "bin `" on the first row "| <program> |" that has them; nothing otherwise.
std::optional<std::string> manifestHashForHelper(std::string_view manifest, std::string_view program);
// The run-path entries in `readelf -d` output, in order.
std::vector<std::string> runPathEntries(std::string_view readelfOutput);
// Whether a run path points into the build tree, a CMake work folder or /tmp/.
bool isDeveloperToolsPath(std::string_view entry, const std::filesystem::path& buildTree);

} // namespace kestrova::app
