// The report's sections on the program's own state: migration flags, settings lines,
// transcription, recent engine errors and the recent journal.
#pragma once

#include "Kestrova/settings/support/support_report_environment.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::app {

// Each returns complete text, every line ending in a line feed; none fails.
std::string migrationFlagsReportSection(const presets::PreferenceSource& preferences);
std::string stateReportSection(const presets::PreferenceSource& preferences, std::optional<bool> notificationAnswer);
std::string transcriptionReportSection(const std::optional<TranscriptionDiagnostics>& snapshot);
std::string consentReportText(std::int64_t version, std::optional<std::int64_t> grantedAt);
std::string recentEngineErrorsReportSection(const presets::PreferenceSource& preferences);
// The last 200 of the journal's lines of the last two hours for our identifier.
std::string recentLogReportSection(const std::filesystem::path& journalctl, double timeoutSeconds);
// The same from journalctl's output (nothing: it gave none).
std::string recentLogReportText(const std::optional<std::string>& output);

inline constexpr std::size_t kRecentLogLines = 200;

} // namespace kestrova::app
