// The words of the support links and of the support report, spelled once.
#pragma once

#include <string_view>

namespace kestrova::app::support_texts {

// Menu and progress.
inline constexpr std::string_view kCollectingDiagnostics = "Collecting diagnostics\u2026";
// The title copyButtonTitle returns after a report reached the clipboard, until the next copy
// starts.
inline constexpr std::string_view kCopiedToClipboard = "Copied to Clipboard";
inline constexpr std::string_view kCopyDiagnostics = "Copy Diagnostics";
// Said once Help ▸ Report a Problem has put the report on the clipboard.
inline constexpr std::string_view kProblemReportCopiedTitle = "The problem report is on the clipboard";
inline constexpr std::string_view kProblemReportCopiedText =
    "Paste it into the support form, which opens in your browser.";
// Starts with a space so it can follow a name directly.
inline constexpr std::string_view kProblemReportSubjectSuffix = " problem report";
inline constexpr std::string_view kDiagnosticsSubject = "Kestrova diagnostics";

// Report header and App block.
inline constexpr std::string_view kReportTitle = "Kestrova Diagnostics";
// Twenty characters, the length of kReportTitle, so it underlines the title exactly.
inline constexpr std::string_view kReportRule = "====================";
inline constexpr std::string_view kGenerated = "Generated: ";
inline constexpr std::string_view kAppTitle = "App";
// Three dashes, the length of kAppTitle.
inline constexpr std::string_view kAppRule = "---";
inline constexpr std::string_view kSectionRule = "----";
inline constexpr std::string_view kVersion = "Version: ";
// Carries its own "Version: " prefix, so it stands in place of kVersion plus a number.
inline constexpr std::string_view kDevelopmentVersion = "Version: development build (./run.sh, no app bundle)";
inline constexpr std::string_view kOS = "OS: ";
inline constexpr std::string_view kArch = "Arch: ";
inline constexpr std::string_view kInstallLocation = "Install location: ";

// Quick Actions.
inline constexpr std::string_view kQuickActionsTitle =
    "Quick Actions (the file manager's action switches are the store it honors)";
inline constexpr std::string_view kNoActions = "No actions (dev build or not installed).";
// Each marker begins with two spaces so it trails the Quick Action row it flags.
inline constexpr std::string_view kElectedNotActive = "  <-- MISMATCH (elected but not active in the file manager)";
inline constexpr std::string_view kActiveNotElected =
    "  <-- MISMATCH (active in file-manager state but not registered/elected)";
// Flags a row whose action is owned by another copy of the app.
inline constexpr std::string_view kAnotherCopy = "  <-- ANOTHER COPY OWNS THIS ACTION";
inline constexpr std::string_view kUnavailable = "(unavailable)";
inline constexpr std::string_view kNoneReported = "(none reported)";
inline constexpr std::string_view kNoMismatches = "No election<->file-manager state mismatches.";
// Begins with a space and is meant to follow the mismatch count; kNoMismatches is used when there
// are none.
inline constexpr std::string_view kMismatchesSuffix = " election<->file-manager state mismatch(es) \u2014 see the rows above.";

// Helpers.
inline constexpr std::string_view kHelpersTitle = "Helpers (libexec/kestrova)";
inline constexpr std::string_view kHelpersNotBundled = "Not bundled (dev build \u2014 no helpers folder).";
inline constexpr std::string_view kUnreadable = "(unreadable)";
// The manifest lines are indented two spaces to sit under the helper they describe.
inline constexpr std::string_view kManifestMissing =
    "  manifest: not bundled \u2014 compare manually against Vendor/MANIFEST.md";
inline constexpr std::string_view kManifestMatch = "  manifest: MATCH";
// Ends with "expected " so the expected value can follow directly.
inline constexpr std::string_view kManifestMismatch = "  manifest: MISMATCH \u2014 expected ";
inline constexpr std::string_view kPackage = "  package: ";

// Run paths.
inline constexpr std::string_view kRunPathTitle = "RUNPATH (developer-tools leakage check)";
// Said when no readelf runs; the RUNPATH section then prints nothing else.
inline constexpr std::string_view kNoReadelf = "readelf unavailable (binutils not installed) \u2014 RUNPATH check skipped.";
inline constexpr std::string_view kNoScannableBinaries = "No scannable binaries (dev build).";
inline constexpr std::string_view kNoRunPathEntries = "  No RUNPATH entries.";
// Indented two spaces and appended to a RUNPATH entry that points into developer tools.
inline constexpr std::string_view kRunPathWarning = "  <-- WARN: developer-tools path";

// State sections.
inline constexpr std::string_view kNotAvailableInThisBuild = "(not available in this build)";
// The notification line while the environment's notificationAnswer still gives none.
inline constexpr std::string_view kNotificationsUnknown = "unknown (not yet answered this launch)";
// The upload consent's line: "never granted", or "version N granted <when>".
inline constexpr std::string_view kConsentNeverGranted = "never granted";
// Used when a consent version is recorded but its grant time is absent.
inline constexpr std::string_view kConsentGrantedAtUnknownTime = "at an unknown time";
inline constexpr std::string_view kUpdateFeedName = "Update feed";
inline constexpr std::string_view kRecentLogTitle = "Recent log (last 2h)";
inline constexpr std::string_view kLogUnavailable =
    "unavailable: the journal could not be read from this account (reading it requires the systemd-journal group)";
// Both log texts repeat the "2h" of kRecentLogTitle, so the window is stated the same way in all
// three.
inline constexpr std::string_view kLogNoEntries =
    "ran, but no Kestrova entries in the last 2h. If you have not reproduced the problem since then, do that and copy "
    "again.";

} // namespace kestrova::app::support_texts
