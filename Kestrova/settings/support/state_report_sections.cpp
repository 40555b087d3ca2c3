/*
 * Formats the program-state sections of the support report from preference values, a transcription
 * snapshot and journalctl output. Each function builds finished text with report_text's helpers,
 * so every line ends in a line feed. Missing values fall back to false, "unset", "none" or a fixed
 * notice rather than failing. The journal section runs journalctl through runDiagnosticTool, keeps
 * only lines shaped like entries and caps them at kRecentLogLines.
 */
#include "Kestrova/settings/support/state_report_sections.h"

#include "Kestrova/queue/recent_engine_errors.h"
#include "Kestrova/settings/support/diagnostic_tool.h"
#include "Kestrova/settings/support/report_text.h"
#include "Kestrova/settings/support/support_texts.h"

#include "Kestrova/finder/core/quick_action_registrar.h"
#include "kestrova_base/text/iso_stamp.h"
#include "presets_model/preset_store.h"


namespace kestrova::app {

namespace texts = support_texts;
using report_text::concat;
using report_text::line;
constexpr auto stateTitle = report_text::sectionTitle;

namespace {

// The automatic-check key of the update feed.
constexpr std::string_view kUpdateChecksKey = "updates.automaticChecks.v1";
constexpr std::string_view kDiagnosticsConsentKey = "diagnosticsConsent";
// This value is only printed in the transcription section; nothing here compares the stored
// consent versions with it.
constexpr std::int64_t kRequiredConsentVersion = 2;

std::string_view truth(bool value)
{
    return value ? "true" : "false";
}

std::string isoSeconds(std::int64_t secondsSince1970)
{
    return base::isoStamp(std::chrono::system_clock::time_point(std::chrono::seconds(secondsSince1970)));
}

// A short-iso journal entry starts with its date; a multi-line message goes on indented
// below it. journalctl's own hints are indented too, but come before any entry.
bool startsEntry(std::string_view text)
{
    // A leading digit marks a new entry, because short-iso output opens each entry with its date.
    return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

bool continuesEntry(std::string_view text)
{
    return !text.empty() && (text[0] == ' ' || text[0] == '\t');
}

} // namespace

std::string migrationFlagsReportSection(const presets::PreferenceSource& preferences)
{
    // Absent flags read as false, so a fresh install prints both flags as false.
    return stateTitle("Migration flags")
        + line(presets::kLegacyMigrationFlagKey, ": ",
               truth(preferences.boolValue(presets::kLegacyMigrationFlagKey).value_or(false)))
        + line(kDidMigrateGrantsKey, ": ", truth(preferences.boolValue(kDidMigrateGrantsKey).value_or(false)))
        + "\n";
}

std::string stateReportSection(const presets::PreferenceSource& preferences, std::optional<bool> notificationAnswer)
{
    // The value is kept optional so that a never-set choice prints "unset" instead of reading as
    // false.
    const auto automatic = preferences.boolValue(kUpdateChecksKey);
    std::string out = line("Diagnostics consent: ", truth(preferences.boolValue(kDiagnosticsConsentKey).value_or(false)));
    out += line(texts::kUpdateFeedName, " auto-check: ", automatic ? truth(*automatic) : std::string_view("unset"));
    // When the notification query gives no answer, the line shows the unknown text, which stays
    // distinct from denied.
    out += line("Notifications: ", !notificationAnswer  ? texts::kNotificationsUnknown
                                   : *notificationAnswer ? std::string_view("granted")
                                                         : std::string_view("denied"));
    return out + "\n";
}

std::string consentReportText(std::int64_t version, std::optional<std::int64_t> grantedAt)
{
    // A version of zero or below means consent was never given, and no time is shown.
    if (version < 1)
        return std::string(texts::kConsentNeverGranted);
    // A grant time of zero or less prints as a bare 0 rather than a 1970 stamp. For example,
    // version 2 with no stored time prints "version 2 granted " followed by the unknown-time text.
    std::string when = !grantedAt ? std::string(texts::kConsentGrantedAtUnknownTime) : *grantedAt <= 0 ? std::string("0")
                                                                                         : isoSeconds(*grantedAt);
    return concat("version ", version, " granted ", when);
}

std::string transcriptionReportSection(const std::optional<TranscriptionDiagnostics>& snapshot)
{
    std::string out = stateTitle("Transcription");
    if (!snapshot)
        return out + line(texts::kNotAvailableInThisBuild) + "\n";
    const auto& s = *snapshot;
    // A present key wins over the unreadable flag, and only a missing key that could not be read
    // is reported as keyring unreadable.
    out += line("API key: ", s.keyPresent ? "present" : s.keyUnreadable ? "keyring unreadable" : "absent");
    out += line("Upload consent: " + consentReportText(s.audioConsentVersion, s.audioConsentGrantedAt));
    out += line("Video-upload consent: " + consentReportText(s.videoConsentVersion, s.videoConsentGrantedAt));
    out += line("Consent version required: ", kRequiredConsentVersion);
    out += line("Active model: ", s.activeModelID.value_or("none"), "  route=", s.activeRoute.value_or("unclassified"));
    if (s.fellBackFrom)
        out += line("  fell back from: " + *s.fellBackFrom);
    out += line("Roster: ", s.rosterCount, " model(s), ", s.enabledCount, " enabled");
    out += line("Transcript destination: " + s.destinationMode);
    out += line("Instruction mode: ", s.promptModeName, "  language=", s.languageCode.value_or("auto"));
    out += line("Catalog fetched: " + (s.catalogFetchedAt ? base::isoStamp(*s.catalogFetchedAt) : std::string("never")));
    return out + "\n";
}

std::string recentEngineErrorsReportSection(const presets::PreferenceSource& preferences)
{
    std::vector<std::string> entries;
    // Array items that are not strings are skipped, and the count in the title covers only the
    // kept strings. For example, three stored items, one of them a number, give "last 2".
    if (auto stored = preferences.arrayValue(kRecentEngineErrorsKey)) {
        for (const auto& value : *stored)
            if (const std::string* text = value.stringValue())
                entries.push_back(*text);
    }
    std::string out = stateTitle(concat("Recent engine errors (last ", entries.size(), ")"));
    if (entries.empty())
        out += line("none");
    for (const auto& entry : entries)
        out += line(entry);
    return out;
}

std::string recentLogReportText(const std::optional<std::string>& output)
{
    std::string out = stateTitle(texts::kRecentLogTitle);
    const auto lines = output ? nonEmptyLines(*output) : std::vector<std::string>{};
    std::vector<std::string_view> entries;
    // The ran flag records that journalctl answered in a recognised shape: at least one entry, or
    // its own no-entries notice. Indented lines count only after an entry has been seen, so
    // journalctl's indented hints before the first entry are dropped.
    bool ran = false;
    for (const auto& text : lines) {
        if (startsEntry(text) || (continuesEntry(text) && !entries.empty())) {
            entries.push_back(text);
            ran = true;
        } else if (text == "-- No entries --") {
            ran = true;
        }
    }
    // When no output line has a recognised shape, the section reports the log as unavailable and
    // adds the first output line, if there is one, after a dash.
    if (!ran) {
        out += texts::kLogUnavailable;
        if (!lines.empty())
            out += " \u2014 " + lines.front();
        return out + "\n";
    }
    if (entries.empty())
        return out + line(texts::kLogNoEntries);
    // Continuation lines count as entries here. For example, 250 kept lines print "… 50 earlier
    // line(s) elided", followed by the last 200 lines.
    if (entries.size() > kRecentLogLines) {
        out += line("\u2026 ", entries.size() - kRecentLogLines, " earlier line(s) elided");
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kRecentLogLines));
    }
    for (const auto entry : entries)
        out += line(entry);
    return out;
}

// The short-iso output without hostnames gives the date-led lines that startsEntry expects.
// Passing false lets output from a failing run still reach recentLogReportText.
std::string recentLogReportSection(const std::filesystem::path& journalctl, double timeoutSeconds)
{
    // The identifier every Kestrova program writes under; hints and notices of journalctl
    // itself are kept out of the entries by their shape.
    return recentLogReportText(runDiagnosticTool(journalctl,
                                                 {"--identifier=kestrova", "--since=-2h", "--output=short-iso",
                                                  "--no-pager", "--no-hostname"},
                                                 false, timeoutSeconds));
}

} // namespace kestrova::app
