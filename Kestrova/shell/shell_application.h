// The application as one object: preferences, the modal presenter, the windows and the
// orderly quit on a menu choice or a termination signal. main() only creates it.
#pragma once

#include "Kestrova/presets/live_preferences.h"
#include "Kestrova/presets/preset_store_model.h"
#include "Kestrova/queue/main_executor.h"
#include "Kestrova/shell/general_settings_view.h"
#include "Kestrova/shell/modal_presenter.h"
#include "Kestrova/shell/opened_files.h"
#include "Kestrova/shell/screen_info.h"
#include "Kestrova/shell/settings_view.h"
#include "Kestrova/shell/termination_signals.h"

#include "presets_model/preferences.h"
#include "presets_model/preset_store.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <vector>

namespace kestrova::app {

class PlaceholderMainWindow;

// GUI thread; created after the QApplication and destroyed before it.
class ShellApplication final : public QObject {
    Q_OBJECT
public:
    struct Options {
        presets::PreferencesEnvironment environment = presets::PreferencesEnvironment::fromProcess();
        std::filesystem::path workingDirectory = std::filesystem::current_path();
    };

    explicit ShellApplication(Options options);
    ~ShellApplication() override;

    // Shows the main window and hands the command line's files to the intake.
    void start(const QStringList& arguments);
    void openSettings();
    void quit();

    // A pane of an area outside the shell; call before the Settings window first opens.
    void addSettingsPane(SettingsPane pane);

    LivePreferences& preferences() { return m_preferences; }
    PresetStoreModel& presetStore() { return m_presetStoreModel; }
    const ScreenInfo& screen() const { return m_screen; }
    QWidget* mainWindow() const;
    QWidget* settingsWindow() const;

private:
    std::vector<SettingsPane> settingsPanes();

    Options m_options;
    presets::Preferences m_store;
    LivePreferences m_preferences;
    presets::PresetStore m_presetStore;
    PresetStoreModel m_presetStoreModel;
    QtMainExecutor m_executor;
    QtScreenInfo m_screen;
    ModalPresenter m_presenter;
    HeldOpenedFiles m_openedFiles;
    std::vector<SettingsPane> m_extraPanes;
    TerminationSignals m_signals;
    // Windows last: they go before the preferences they observe.
    std::unique_ptr<PlaceholderMainWindow> m_mainWindow;
    QPointer<SettingsView> m_settings;
};

// Paths from a command line, made absolute against `workingDirectory`; empty ones skipped.
std::vector<std::filesystem::path> openedPaths(const QStringList& arguments,
                                               const std::filesystem::path& workingDirectory);

} // namespace kestrova::app
