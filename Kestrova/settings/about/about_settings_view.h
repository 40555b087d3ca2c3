// Settings ▸ About: the product and its version, updates, support, the command-line tool on the
// PATH, the open-source components, diagnostics (support report, recent errors, the log
// command), the consent to keep crash reports with the stored ones, and the licence viewer.
#pragma once

#include "Kestrova/settings/about/bundled_license.h"
#include "Kestrova/settings/about/open_source_notices.h"
#include "Kestrova/settings/cli/cli_installer.h"
#include "Kestrova/settings/support/support_actions.h"
#include "kestrova_base/threads/owned_thread.h"

#include <QSize>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace kestrova::app {

class Alerts;
class Clipboard;
class DiagnosticReporter;
class LivePreferences;
class ScreenInfo;
class UpdaterModel;

struct AboutServices {
    LivePreferences* preferences = nullptr;
    const ScreenInfo* screen = nullptr;
    UpdaterModel* updater = nullptr;
    DiagnosticReporter* reporter = nullptr;
    Alerts* alerts = nullptr;
    Clipboard* clipboard = nullptr;
    // Null: the support controls are disabled with the reason shown.
    std::shared_ptr<SupportActions> support;
    // Shows the reports folder; false when it could not.
    std::function<bool(const std::optional<std::filesystem::path>&)> revealReports;
    std::vector<std::filesystem::path> licenseRoots = kestrova::app::licenseRoots();
    // Runs on the pane's own thread; empty: the notices carry no versions.
    std::function<ComponentVersions()> readVersions;
    // Absent: the pane has no command-line tool section.
    std::optional<CLIInstaller> cliInstaller;
    AdministratorRun cliAdministratorRun;
    std::string version; // "dev" or empty: a development build
    std::string build;
};

// GUI thread.
class AboutSettingsView final : public QWidget {
    Q_OBJECT
public:
    explicit AboutSettingsView(AboutServices services, QWidget* parent = nullptr);
    ~AboutSettingsView() override;

    // 520 × scale wide; min(visible height − 120, 560 × scale) high, or min(560 × scale, 780)
    // without a screen.
    static QSize paneSize(double scale, std::optional<int> visibleHeight);
    // "Version 1.2 (34)", "Version 1.2", or "Development build".
    static QString versionText(const std::string& version, const std::string& build);
    // "1 report stored locally.", "3 reports stored locally."
    static QString countText(std::size_t count);
    static QString deleteButtonText(std::size_t count);

    // What appearing does: the first licence text, the stored reports, the recent-errors flag.
    void refreshOnAppear();
    const std::vector<std::filesystem::path>& crashReports() const { return m_crashReports; }

    // Its own size, as the window is measured; laid out taller when the window is.
    QSize sizeHint() const override { return m_paneSize; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* section(const QString& title, const QString& name);
    void buildHeader();
    void buildUpdates();
    void buildSupport();
    void buildCommandLineTool();
    void buildComponents();
    void buildDiagnostics();
    void buildCrashReports();
    void buildLicenses();
    void applyScale();
    void showNotices(const ComponentVersions& versions);
    void loadSelectedLicenseText(BundledLicense license);
    void setCrashReportConsent(bool on);
    void deleteAllCrashReports();
    void clearRecentErrors();
    void copyLogCommand();
    void startDiagnosticsTask(bool openSupportForm);
    void showDiagnosticsState();
    void showCrashReports();

    AboutServices m_services;
    QSize m_paneSize;
    QVBoxLayout* m_form = nullptr;
    BundledLicense m_selectedLicense = BundledLicense::gpl3;
    QString m_licenseText;
    bool m_diagnosticsCopied = false;
    bool m_collectingDiagnostics = false;
    bool m_hasRecentErrors = false;
    bool m_logCommandCopied = false;
    std::vector<std::filesystem::path> m_crashReports;

    QWidget* m_content = nullptr;
    QWidget* m_noticeRows = nullptr;
    QPushButton* m_copyDiagnostics = nullptr;
    QPushButton* m_copyAndOpen = nullptr;
    QPushButton* m_clearRecentErrors = nullptr;
    QToolButton* m_copyLogCommand = nullptr;
    QCheckBox* m_consent = nullptr;
    QLabel* m_countLine = nullptr;
    QWidget* m_reportButtons = nullptr;
    QComboBox* m_licensePicker = nullptr;
    QPlainTextEdit* m_licenseViewer = nullptr;
    base::OwnedThread m_versionReader;
};

} // namespace kestrova::app
