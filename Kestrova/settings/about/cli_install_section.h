// The "Command-line tool" section of Settings ▸ About: the state of ~/.local/bin/kestrova in one
// sentence, the one action that fits it (Install, Repair or Uninstall), "Install for all
// users…", "Add to Terminal PATH" while the profile lacks the PATH block, and the outcome of
// the last action. Every action runs through perform, which sets the outcome, writes one log
// line and re-reads the disk.
#pragma once

#include "Kestrova/settings/cli/cli_installer.h"

#include "kestrova_base/log/logger.h"
#include "kestrova_base/threads/owned_thread.h"

#include <QGroupBox>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QLabel;
class QPushButton;
class QShowEvent;

namespace kestrova::app {

class LivePreferences;

struct CLIInstallServices {
    LivePreferences* preferences = nullptr;
    CLIInstaller installer;
    AdministratorRun administratorRun;
    base::Logger log = base::categoryLogger(base::LogCategory::pathtool);
};

// GUI thread. The per-user actions are quick file calls and run in place; the all-users
// install waits for the administrator prompt on a thread the section owns, with every button
// disabled until it has ended. Going away ends a pending prompt and waits for it.
class CLIInstallSection final : public QGroupBox {
    Q_OBJECT
public:
    explicit CLIInstallSection(CLIInstallServices services, QWidget* parent = nullptr);
    ~CLIInstallSection() override;

    static QString statusDescription(const CLILinkStatus& status, const CLIInstaller& installer);
    static QString confirmationText(std::string_view action);

    // Re-reads the link's state and the profile.
    void refresh();
    const CLILinkStatus& status() const { return m_status; }
    bool isWaitingForAdministrator() const { return m_waiting; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    using Operation = std::function<CLIResult()>;

    QPushButton* actionButton(std::string_view title, const char* symbol, const QString& name);
    void perform(std::string_view action, const Operation& operation);
    void installForAllUsers();
    void finish(std::string_view action, const CLIResult& result);
    void showState();

    CLIInstallServices m_services;
    CLILinkStatus m_status;
    bool m_shellPathConfigured = false;
    std::optional<QString> m_confirmation;
    std::optional<QString> m_errorMessage;
    bool m_waiting = false;

    QLabel* m_statusLine = nullptr;
    QPushButton* m_install = nullptr;
    QPushButton* m_uninstall = nullptr;
    QPushButton* m_repair = nullptr;
    QPushButton* m_allUsers = nullptr;
    QPushButton* m_configureShell = nullptr;
    QWidget* m_confirmationRow = nullptr;
    QLabel* m_confirmationLine = nullptr;
    QLabel* m_errorLine = nullptr;
    QLabel* m_hint = nullptr;
    base::OwnedThread m_administratorWait;
};

} // namespace kestrova::app
