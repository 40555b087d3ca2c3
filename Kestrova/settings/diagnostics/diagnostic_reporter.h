// The crash and hang reports kept on this computer: with the user's consent the crash
// handler and the hang watchdog record into a private pending folder; the next launch turns
// each earlier run's records into one stored report "diagnostic-<time>-<kinds>-<tag>.json"
// and keeps the ten newest. Nothing is sent anywhere.
#pragma once

#include "Kestrova/settings/diagnostics/diagnostic_payload.h"
#include "Kestrova/settings/diagnostics/hang_watchdog.h"

#include "kestrova_base/files/user_folders.h"
#include "kestrova_base/log/logger.h"

#include <pthread.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

inline constexpr std::size_t kKeptDiagnosticReports = 10;
inline constexpr std::string_view kDiagnosticsConsentKey = "diagnosticsConsent";

// GUI thread, except save and prune, which any thread may run; the folder is shared without
// a lock and every operation tolerates files that vanish or appear meanwhile.
class DiagnosticReporter {
public:
    struct Options {
        base::UserFolders folders;
        std::string appVersion;
        // The local time a stored report is named after.
        std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
        // Eight upper-case hexadecimal characters, fresh for every call.
        std::function<std::string()> makeTag;
        const base::Logger* log = nullptr; // null: the "diagnostics" category
    };

    explicit DiagnosticReporter(Options options);
    ~DiagnosticReporter();

    // The process's reporter over the session's folders.
    static DiagnosticReporter& shared();

    // Where hangs are watched once registered: the GUI thread and how to post to it. Without
    // it only crashes are recorded.
    void watchForHangs(HangWatchdog::Post postToThread, pthread_t thread);
    // Before the watched loop goes away: no more beats are posted to it.
    void stopWatchingForHangs();

    // Idempotent; a handler that cannot be installed is logged and leaves it unregistered.
    void registerCollector();
    void unregisterCollector();
    bool isRegistered() const { return m_registered; }

    // <data home>/kestrova/Diagnostics, made (0700) when missing; nothing when it cannot be.
    std::optional<std::filesystem::path> reportsDirectory() const;
    // Where handlers write before the next launch delivers: the reports folder's ".pending".
    std::optional<std::filesystem::path> pendingDirectory() const;
    // The ".json" entries (exactly that extension), newest modification first; an unreadable
    // date sorts last, equal dates keep the listing's order.
    std::vector<std::filesystem::path> storedReports() const;
    void deleteAllReports();
    void prune();
    void save(const std::vector<DiagnosticPayload>& payloads);

    // Each earlier run's pending records become one stored report; the records are removed.
    // A record too large or nested too deep is never built: it is renamed "<name>.refused"
    // and logged once.
    void deliverPendingReports();
    // Removes every pending record unread, refused ones included.
    void discardPendingReports();

private:
    const base::Logger& log() const;
    void moveAside(const std::filesystem::path& pending, const std::string& name, std::string_view reason) const;

    Options m_options;
    bool m_registered = false;
    std::string m_runTag;
    HangWatchdog::Post m_postToWatched;
    pthread_t m_watchedThread{};
    std::unique_ptr<HangWatchdog> m_watchdog;
};

// The launch step: with consent, delivers what earlier runs recorded and registers; without,
// drops what is pending.
void registerCrashDiagnosticsAtLaunch(DiagnosticReporter& reporter, bool consent);

// "yyyyMMdd-HHmmss" in local time.
std::string diagnosticTimestamp(std::chrono::system_clock::time_point time);

} // namespace kestrova::app
