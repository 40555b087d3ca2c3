/*
 * Builds the About pane entry for the Settings window. The returned factory makes a new
 * `AboutSettingsView` for a parent on each call, filling its services from the app's shared
 * updater, reporter and product identity and from the references given here.
 */
#include "Kestrova/settings/about/about_pane.h"

#include "Kestrova/settings/about/about_settings_view.h"
#include "Kestrova/settings/about/crash_reports_folder.h"
#include "Kestrova/settings/diagnostics/diagnostic_reporter.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/shell/update_model.h"

#include "converter_engine/tools.h"
#include "presets_model/product_identity.h"

namespace kestrova::app {

SettingsPane aboutSettingsPane(LivePreferences& preferences, const ScreenInfo& screen, Alerts& alerts,
                               std::shared_ptr<SupportActions> support)
{
    // `preferences`, `screen` and `alerts` are captured by reference, so they must outlive every
    // call of this factory.
    return {SettingsTab::about, [&preferences, &screen, &alerts, support](QWidget* parent) -> QWidget* {
                // One clipboard object is shared by every view this factory builds.
                static QtClipboard clipboard;
                // The revealer lives on inside `revealReports`, as long as the view keeps that
                // function.
                auto revealer = std::make_shared<CrashReportsFolderRevealer>(nullptr, &alerts);
                AboutServices services;
                services.preferences = &preferences;
                services.screen = &screen;
                services.updater = &UpdaterModel::shared();
                services.reporter = &DiagnosticReporter::shared();
                services.alerts = &alerts;
                services.clipboard = &clipboard;
                services.support = support;
                services.revealReports = [revealer](const std::optional<std::filesystem::path>& folder) {
                    return revealer->reveal(folder);
                };
                // Component versions are read when the view calls this, which it does off the UI
                // thread.
                services.readVersions = [] { return readComponentVersions(engine::Tools::bundledInMainBundle()); };
                services.cliInstaller = CLIInstaller::current();
                services.version = std::string(presets::ProductIdentity::version());
                services.build = std::string(presets::ProductIdentity::build());
                return new AboutSettingsView(std::move(services), parent);
            }};
}

} // namespace kestrova::app
