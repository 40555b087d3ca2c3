// The "Quick Actions" pane of the Settings window: each action's state in the file manager
// with its switch, Enable All, Refresh, and the way to the host's actions folder.
#pragma once

#include "Kestrova/finder/core/quick_action_status.h"
#include "Kestrova/finder/core/quick_actions_texts.h"
#include "Kestrova/kit/main_executor.h"
#include "kestrova_base/threads/owned_thread.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrova::app {

class QuickActionRegistrar;

// What the pane starts; every call but hasBundle blocks and runs on a worker thread.
class QuickActionOperations {
public:
    virtual ~QuickActionOperations() = default;
    virtual bool hasBundle() = 0;
    virtual std::vector<QuickActionStatus> loadStatuses() = 0;
    // Holds the registrar's gate around Enable All.
    virtual EnableAllOutcome enableAll() = 0;
    virtual bool setEnabled(const std::string& id, bool enabled) = 0;
    virtual void relaunchFileManager() = 0;
};

// The real operations over a registrar.
class RegistrarOperations final : public QuickActionOperations {
public:
    explicit RegistrarOperations(QuickActionRegistrar& registrar, std::filesystem::path root);
    bool hasBundle() override;
    std::vector<QuickActionStatus> loadStatuses() override;
    EnableAllOutcome enableAll() override;
    bool setEnabled(const std::string& id, bool enabled) override;
    void relaunchFileManager() override;

private:
    QuickActionRegistrar& m_registrar;
    std::filesystem::path m_root;
};

// An alert shown one at a time by the shell's presenter; `answer` gets the index of the
// pressed button. Tests answer by hand.
struct PaneAlert {
    std::string title;
    std::string message;
    std::vector<std::string> buttons; // the last one has the cancel role
};
using AlertPresenter = std::function<void(PaneAlert alert, std::function<void(int button)> answer)>;

// GUI thread only. Worker threads are joined when the pane goes away.
class QuickActionsSettingsPane final : public QWidget {
    Q_OBJECT

public:
    struct Services {
        std::shared_ptr<QuickActionOperations> operations;
        std::shared_ptr<MainExecutor> executor;
        AlertPresenter presentAlert;
        std::function<void()> openActionsFolder; // none: "Open Actions Folder…" is disabled
        std::string hostPlace = std::string(kUnknownHostPlace);
        // No file manager that shows Quick Actions is installed: the pane says so, nothing more.
        bool noFileManager = false;
        double uiScale = 1.0;
    };

    explicit QuickActionsSettingsPane(Services services, QWidget* parent = nullptr);
    ~QuickActionsSettingsPane() override;

    const std::vector<QuickActionStatus>& statuses() const { return m_statuses; }
    const std::set<std::string>& inFlight() const { return m_inFlight; }

    void refresh();
    // "Enable All in File Manager": asks first when any action is turned off.
    void requestEnableAll();
    // A row's switch turned by the user.
    void switchAction(const std::string& id, bool enabled);

    QCheckBox* switchFor(const std::string& id) const;
    QLabel* stateLabelFor(const std::string& id) const;
    QPushButton* enableAllButton() const { return m_enableAll; }

    // The label text of a status, by the first rule that applies.
    static std::string stateText(const QuickActionStatus& status);

protected:
    void showEvent(class QShowEvent* event) override;

private:
    void startEnableAll();
    void showStatuses(std::vector<QuickActionStatus> statuses);
    void showMismatch();
    // Runs `work` on a worker thread and `done` with its value on the GUI thread, if the pane
    // still exists.
    template <typename T>
    void runInBackground(std::function<T()> work, std::function<void(T)> done);

    Services m_services;
    std::vector<QuickActionStatus> m_statuses;
    std::set<std::string> m_inFlight;
    QVBoxLayout* m_rows = nullptr;
    QPushButton* m_enableAll = nullptr;
    std::vector<QWidget*> m_rowWidgets;
    base::OwnedThreads m_workers; // last: joined before the rest goes
};

} // namespace kestrova::app
