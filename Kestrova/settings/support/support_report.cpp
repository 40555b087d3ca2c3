/*
 * Assembles the whole support report from a SupportReportEnvironment: a header with version,
 * system, architecture and install location, followed by the installed-parts and state sections in
 * a fixed order. Each optional piece of the environment (preferences, Quick Action query,
 * notification query, key reader, recording report) has a fallback, so a partly filled environment
 * still yields every section. forRunningProgram fills the environment for the current process;
 * assembleSupportReport runs the tools, so it blocks for as long as they take.
 */
#include "Kestrova/settings/support/support_report.h"

#include "Kestrova/queue/recent_engine_errors.h"
#include "Kestrova/recording/capture/recording_diagnostics.h"
#include "Kestrova/settings/support/bundle_report_sections.h"
#include "Kestrova/settings/support/state_report_sections.h"
#include "Kestrova/settings/support/support_texts.h"

#include "converter_engine/tools.h"
#include "kestrova_base/text/iso_stamp.h"
#include "presets_model/install_context.h"

#include <sys/utsname.h>
#include <unistd.h>

namespace kestrova::app {

namespace texts = support_texts;

namespace {

std::string line(std::string_view text)
{
    return std::string(text) + "\n";
}

std::string versionLine(const std::optional<presets::BundleInfo>& bundle)
{
    // Without a product identifier or a version, the line shows the development text. Otherwise
    // the build is appended in parentheses: version "3.1" with build "412" gives the version label
    // followed by "3.1 (412)".
    if (!bundle || !bundle->hasProductIdentifier() || !bundle->version)
        return std::string(texts::kDevelopmentVersion);
    std::string text = std::string(texts::kVersion) + *bundle->version;
    if (bundle->build)
        text += " (" + *bundle->build + ")";
    return text;
}

std::string recordingSection(const SupportReportEnvironment& environment)
{
    if (environment.recordingReport)
        return environment.recordingReport(environment.discovery);
    // The fallback keeps the section's shape: its title, a rule, the notice and a blank line.
    return line("Recording displays") + line(texts::kSectionRule) + line(texts::kNotAvailableInThisBuild) + "\n";
}

} // namespace

std::string supportReportHeader(const SupportReportEnvironment& environment)
{
    using presets::InstallContext;
    // Without a known executable path, classify receives nothing and decides the install location
    // on that basis.
    const auto exe = environment.executable ? std::optional<std::string>(environment.executable->string()) : std::nullopt;
    std::string out = line(texts::kReportTitle) + line(texts::kReportRule);
    out += line(std::string(texts::kGenerated) + base::isoStamp(environment.now())) + "\n";
    out += line(texts::kAppTitle) + line(texts::kAppRule);
    out += line(versionLine(environment.bundle));
    out += line(std::string(texts::kOS) + environment.operatingSystem);
    out += line(std::string(texts::kArch) + environment.machine);
    out += line(std::string(texts::kInstallLocation)
                + std::string(presets::installLocationText(InstallContext::classify(exe))));
    return out + "\n";
}

std::string assembleSupportReport(const SupportReportEnvironment& environment)
{
    // The empty snapshot is static, so the reference stays valid for the whole call; absent
    // preferences read as unset everywhere.
    static const presets::PreferencesSnapshot kNoPreferences;
    const presets::PreferenceSource& preferences =
        environment.preferences ? *environment.preferences : static_cast<const presets::PreferenceSource&>(kNoPreferences);
    std::string report = supportReportHeader(environment);
    // Without a query function the section receives an empty list rather than nothing, so it shows
    // zero actions instead of a timed-out query.
    report += quickActionsReportSection(environment.quickActions ? environment.quickActions()
                                                                 : std::vector<QuickActionReportRow>{});
    report += helpersReportSection(environment);
    report += runPathReportSection(environment);
    report += migrationFlagsReportSection(preferences);
    report += stateReportSection(preferences, environment.notificationAnswer ? environment.notificationAnswer()
                                                                             : std::nullopt);
    // The snapshot is copied because the environment is const; the key is read into the copy only
    // when both the snapshot and a reader exist.
    auto transcription = environment.transcription;
    if (transcription && environment.readTranscriptionKey)
        environment.readTranscriptionKey(*transcription);
    report += transcriptionReportSection(transcription);
    report += recordingSection(environment);
    report += recentEngineErrorsReportSection(preferences);
    // The journal section comes last and may block for up to the tool time-out.
    report += recentLogReportSection(environment.journalctl, environment.toolTimeoutSeconds);
    return report;
}

SupportReportEnvironment SupportReportEnvironment::forRunningProgram(
    std::shared_ptr<const presets::PreferenceSource> preferences, std::string operatingSystem)
{
    SupportReportEnvironment environment;
    environment.preferences = std::move(preferences);
    if (auto self = presets::InstallContext::selfExecutablePath())
        environment.executable = *self;
    environment.bundle = presets::BundleInfo::main();
    // The helpers folder is set only when it exists as a directory; the error_code overload
    // reports failure instead of throwing.
    const auto helpers = engine::Tools::runningBundleRoot() / "libexec" / "kestrova";
    std::error_code error;
    if (std::filesystem::is_directory(helpers, error))
        environment.helpersFolder = helpers;
    // If the current folder cannot be read, this overload yields an empty path instead of
    // throwing.
    environment.workingFolder = std::filesystem::current_path(error);
    environment.buildTree = KESTROVA_BUILD_TREE;
    environment.operatingSystem = std::move(operatingSystem);
    struct utsname system {};
    // If uname fails, the architecture line shows "unknown".
    environment.machine = ::uname(&system) == 0 ? system.machine : "unknown";
    // The recording report is produced only when the report is assembled, and receives the
    // discovery flag passed in then.
    environment.recordingReport = [](bool discovery) {
        return appendThunderboltReport(recordingDisplaysReport(), discovery);
    };
    return environment;
}

} // namespace kestrova::app
