// The launch: nine short steps on the GUI thread, in a fixed order, none waited for.
#pragma once

#include "kestrova_base/log/logger.h"

#include <functional>
#include <string>
#include <string_view>

namespace kestrova::app {

// Each step finishes at once or starts work of its own. An empty step is skipped.
struct LaunchSteps {
    std::function<void()> requestStaleHelperScan;
    // Creates the handoff server on first use and starts it; false when its socket could
    // not be published.
    std::function<bool()> startHandoffServer;
    std::function<void()> writeLaunchLine;
    std::function<void()> migrateLegacyPreferences;
    std::function<void()> requestNotificationAuthorization;
    std::function<void()> startQuickActionRepair;
    std::function<void()> refreshOutputBookmark;
    // Starts removing what killed runs left: their work folders, and the staging folders and
    // temporary transcripts in noted folders.
    std::function<void()> sweepRunLeftovers;
    // Crash and hang reports join when diagnostics exist; until then this does nothing.
    std::function<void()> registerCrashDiagnostics;
};

// GUI thread. A server that cannot publish its socket is logged under "handoff" and the
// launch goes on.
void runLaunchSequence(const LaunchSteps& steps, const base::Logger& handoffLog);

// "launch role=gui version=… build=… location=… os=…" in category "diagnostics".
void writeLaunchLine(const base::Logger& diagnosticsLog, std::string_view version, std::string_view build,
                     std::string_view location, std::string_view operatingSystem);

// PRETTY_NAME of os-release followed by " (kernel <release>)"; "Linux" stands in for a
// missing name.
std::string operatingSystemVersionText();

} // namespace kestrova::app
