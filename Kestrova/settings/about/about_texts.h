// The About pane's words.
#pragma once

#include "Kestrova/kit/kit_texts.h"
#include "Kestrova/shell/update_texts.h"

#include <string_view>

namespace kestrova::app::about_texts {

// The product's name; the captions below and kCrashReportSubject write it out themselves, so a
// rename has to touch each of them as well.
inline constexpr std::string_view kProductName = "Kestrova";
// What versionText shows when the version is "dev" or empty.
inline constexpr std::string_view kDevelopmentBuild = "Development build";

inline constexpr std::string_view kUpdatesSection = "Updates";
// Aliases kCheckForUpdatesTitle from update_texts.h, so both names share one string and changing
// that text changes this one.
inline constexpr std::string_view kCheckForUpdates = kCheckForUpdatesTitle;
inline constexpr std::string_view kAutomaticChecks = "Automatically check for updates";
// Aliases kNoUpdateFeedText, so this pane and the shell's update texts stay worded alike.
inline constexpr std::string_view kNoUpdateFeed = kNoUpdateFeedText;

inline constexpr std::string_view kSupportSection = "Support";
inline constexpr std::string_view kContactSupport = "Contact Support";
inline constexpr std::string_view kSecureWebForm = "Secure web form";
inline constexpr std::string_view kQuickStartGuide = "Quick Start Guide";
// Fits the case where AboutServices::support is null, when the support controls are disabled and
// this reason is shown.
inline constexpr std::string_view kSupportUnavailable =
    "Support contact and the support report are not available in this build.";

inline constexpr std::string_view kComponentsSection = "Open-source components";
inline constexpr std::string_view kComponentsCaption =
    "Kestrova runs independent open-source programs from the system's packages as separate helper "
    "executables, each invoked as its own process. They are not linked into the app. The libraries the "
    "app itself is built on follow them.";
inline constexpr std::string_view kCorrespondingSource = "Corresponding source (complete GPL source package)";

inline constexpr std::string_view kDiagnosticsSection = "Diagnostics";
// One caption naming everything the support report gathers; it has to be kept in step with what
// the report actually contains.
inline constexpr std::string_view kDiagnosticsCaption =
    "Reproduce the problem, then click. Copies a plain-text support report (app + OS + Quick Action election "
    "vs. file-manager state, helper versions/hashes, recording displays, attached Thunderbolt/USB4 accessories, "
    "recent errors and a recent log excerpt) to the clipboard.";
inline constexpr std::string_view kCollectingDiagnostics = "Collecting diagnostics\u2026";
inline constexpr std::string_view kCopiedToClipboard = "Copied to Clipboard";
inline constexpr std::string_view kCopyDiagnostics = "Copy Diagnostics";
inline constexpr std::string_view kCopyAndOpenSupportForm = "Copy & Open Support Form\u2026";
inline constexpr std::string_view kClearRecentErrors = "Clear recent errors";
inline constexpr std::string_view kDeeperLogsCaption = "Deeper logs \u2014 reproduce the problem, then run:";
// The journal keeps our lines under the identifier "kestrova".
inline constexpr std::string_view kLogCommand = "journalctl -t kestrova --since \"2 hours ago\"";
inline constexpr std::string_view kCopyCommandHelp = "Copy the command";
inline constexpr std::string_view kCopyLogCommand = "Copy the log command";
inline constexpr std::string_view kCommandCopied = "Command copied";

inline constexpr std::string_view kCrashReportsSection = "Crash reports";
// The consent checkbox label; kCrashCaption below spells out what it covers, so the two have to
// agree.
inline constexpr std::string_view kCrashConsent =
    "Collect crash reports on this computer (stored locally, never sent automatically)";
inline constexpr std::string_view kCrashCaption =
    "Off by default. When on, Kestrova keeps its own crash and hang reports (crash/hang call stacks + OS/app "
    "version \u2014 no file names, no media). They are saved locally and only leave your computer only if you "
    "choose to share one after contacting support.";
inline constexpr std::string_view kCrashContactSupport = "Contact Support\u2026";
// Aliases kRevealInFileManagerTitle, so the crash-report reveal button reads like other reveal
// actions.
inline constexpr std::string_view kRevealReports = kRevealInFileManagerTitle;
inline constexpr std::string_view kDeleteAll = "Delete All";
inline constexpr std::string_view kDeletePromptTitle = "Delete stored crash reports?";
// Its wording takes collection as already off, so it fits only once consent has been withdrawn;
// kKeep is the answer that leaves the stored reports in place.
inline constexpr std::string_view kDeletePromptMessage =
    "Collection is now off. Reports already saved on this computer stay until you delete them.";
inline constexpr std::string_view kKeep = "Keep";

inline constexpr std::string_view kLicensesSection = "Licenses";
inline constexpr std::string_view kShowLicense = "Show:";
// Fits the case where readLicenseText returns nothing for every licence root.
inline constexpr std::string_view kLicenseUnavailable = "License text unavailable.";

// Subjects handed to the support contact page.
inline constexpr std::string_view kSupportSubjectSuffix = " support";
// Spells the product name out instead of building on kProductName.
inline constexpr std::string_view kCrashReportSubject = "Kestrova crash report";

} // namespace kestrova::app::about_texts
