// The "Output" section of the General settings: where converted files go, the custom folder,
// and whether that folder is there.
#pragma once

#include "Kestrova/kit/folder_chooser.h"
#include "Kestrova/kit/main_executor.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/queue/output_availability_model.h"
#include "Kestrova/queue/output_mode.h"
#include "Kestrova/queue/output_settings_texts.h"
#include "Kestrova/queue/remote/remote_computer_view_model.h"

#include "presets_model/preferences.h"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QButtonGroup;
class QLabel;
class QPushButton;
class QShowEvent;

namespace kestrova::app {

class LivePreferences;

// GUI thread only.
class OutputSettingsSection final : public QWidget {
    Q_OBJECT

public:
    struct Services {
        std::shared_ptr<presets::Preferences> preferences;
        std::shared_ptr<MainExecutor> executor;
        std::shared_ptr<FolderChooser> folderChooser; // none: Choose Folder… is disabled
        double uiScale = 1.0; // the application's text scale
        ModalPresenter* presenter = nullptr; // shows the Choose Computer sheet
        // The services of one Choose Computer sheet; with no presenter or none of these the
        // button is disabled.
        std::function<RemoteComputerViewModel::Services(std::shared_ptr<base::OwnedThreads>)> remoteServices;
        // When given, the scale is read from here and the texts follow a change of it while
        // the section is open; `uiScale` is used otherwise.
        const LivePreferences* livePreferences = nullptr;
    };

    explicit OutputSettingsSection(Services services, QWidget* parent = nullptr);

    OutputAvailabilityModel& availabilityModel() { return *m_availability; }
    const std::optional<std::string>& bookmarkError() const { return m_bookmarkError; }
    // The stored mode; sameFolder when absent or unknown.
    OutputMode mode() const;

    // Choose Folder…: asks for a folder, stores it with its bookmark, then rechecks.
    void chooseFolder();
    // Choose Computer…: the sheet that finds another computer and mounts one of its shares.
    void chooseComputer();
    // A share mounted from another computer, used as the folder; closes the sheet.
    void useMountedShare(const std::filesystem::path& folder);
    // Each time the section comes on screen.
    void prepareAvailability();
    // Refreshes the bookmark in the background, then looks for the folder on disk.
    void refreshAvailability();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildLayout();
    void pickMode(OutputMode mode);
    void useFolder(const std::filesystem::path& folder);
    void postRefresh();
    void updateView();

    Services m_services;
    OutputAvailabilityModel* m_availability = nullptr;
    std::optional<std::string> m_bookmarkError;

    QButtonGroup* m_modeGroup = nullptr;
    QWidget* m_customFolderBox = nullptr;
    QPushButton* m_chooseFolderButton = nullptr;
    QPushButton* m_chooseComputerButton = nullptr;
    QLabel* m_pathLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_noFolderLabel = nullptr;
    QLabel* m_errorLabel = nullptr;
    QLabel* m_helpLabel = nullptr;
    QPointer<QDialog> m_remoteSheet;
    // Mounts under way; shared with the sheet, which may outlive the section by a moment.
    std::shared_ptr<base::OwnedThreads> m_remoteThreads = std::make_shared<base::OwnedThreads>();
    base::OwnedThreads m_availabilityThreads; // last: joined first, answers go through the executor
};

} // namespace kestrova::app
