// Everything the support report reads, gathered in one value: the real places for the running
// app, temporary ones with stub tools in tests.
#pragma once

#include "Kestrova/finder/core/quick_action_status.h"
#include "Kestrova/settings/support/diagnostic_tool.h"

#include "presets_model/bundle_info.h"
#include "presets_model/preferences.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

// The transcription settings as the report prints them; taken on the GUI thread.
struct TranscriptionDiagnostics {
    bool keyPresent = false;
    bool keyUnreadable = false;
    std::int64_t audioConsentVersion = 0;
    std::optional<std::int64_t> audioConsentGrantedAt; // seconds since 1970
    std::int64_t videoConsentVersion = 0;
    std::optional<std::int64_t> videoConsentGrantedAt;
    std::optional<std::string> activeModelID;
    std::optional<std::string> activeRoute;
    std::optional<std::string> fellBackFrom;
    std::int64_t rosterCount = 0;
    std::int64_t enabledCount = 0;
    std::string destinationMode;
    std::string promptModeName;
    std::optional<std::string> languageCode;
    std::optional<std::chrono::system_clock::time_point> catalogFetchedAt;
    bool operator==(const TranscriptionDiagnostics&) const = default;
};

// One Quick Action as the registry and the file manager report it.
struct QuickActionReportRow {
    std::string id;
    std::filesystem::path descriptor; // the action's file in this install tree
    QuickActionElection election = QuickActionElection::notDiscovered;
    FinderActiveState state = FinderActiveState::absent;
    QuickActionOwnership ownership;
    std::optional<std::string> reportedPath; // as the registry gave it
    bool operator==(const QuickActionReportRow&) const = default;
};

// Read from the report's own thread; every function member must be safe to call there.
struct SupportReportEnvironment {
    std::shared_ptr<const presets::PreferenceSource> preferences; // any thread may read
    // The notification server's answer of this launch; none until it came.
    std::function<std::optional<bool>()> notificationAnswer;
    // The Quick Actions in this install tree; absent: none. Nothing when the registry or the
    // file manager did not answer in time.
    std::function<std::optional<std::vector<QuickActionReportRow>>()> quickActions;
    std::optional<std::filesystem::path> helpersFolder; // absent: no helpers folder
    std::optional<std::filesystem::path> executable;    // the main binary
    std::optional<presets::BundleInfo> bundle;
    std::filesystem::path workingFolder; // where a development build's manifest lies
    std::filesystem::path buildTree;     // run paths into it are flagged
    std::filesystem::path readelf = "/usr/bin/readelf";
    std::filesystem::path journalctl = "/usr/bin/journalctl";
    std::filesystem::path dpkgQuery = "/usr/bin/dpkg-query";
    std::string operatingSystem; // "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)"
    std::string machine;         // "x86_64"
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    double toolTimeoutSeconds = kDiagnosticToolTimeoutSeconds; // each tool run and the Quick Actions query
    // Absent while the app has no transcription settings.
    std::optional<TranscriptionDiagnostics> transcription;
    // Fills in the key's state of `transcription`; it may wait on the keyring. Empty: left as given.
    std::function<void(TranscriptionDiagnostics&)> readTranscriptionKey;
    // The recording displays section and its accessories section; absent while the app cannot
    // record. `discovery` is false while a take is in progress.
    std::function<std::string(bool discovery)> recordingReport;
    bool discovery = true;

    // The running program's places; the callbacks and snapshots are the caller's to add.
    static SupportReportEnvironment forRunningProgram(std::shared_ptr<const presets::PreferenceSource> preferences,
                                                     std::string operatingSystem);
};

} // namespace kestrova::app
