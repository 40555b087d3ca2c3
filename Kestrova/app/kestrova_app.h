// The running application: its preferences and shared models, the delegate, the quit
// controller, the main window scene and the Settings window. main() creates one.
#pragma once

#include "Kestrova/app/app_delegate.h"
#include "Kestrova/app/main_scene.h"
#include "Kestrova/app/quit_controller.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/presets/preset_store_model.h"
#include "Kestrova/kit/main_executor.h"
#include "kestrova_base/threads/owned_thread.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/queue/staging_folder_record.h"
#include "Kestrova/transcription_core/input/transcript_folder_record.h"
#include "Kestrova/kit/alerts.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/kit/screen_info.h"
#include "Kestrova/shell/settings_view.h"
#include "Kestrova/shell/termination_signals.h"
#include "Kestrova/settings/support/support_actions.h"
#include "Kestrova/settings/support/support_links.h"
#include "Kestrova/settings/support/support_report_controller.h"
#include "Kestrova/settings/support/support_report_environment.h"
#include "Kestrova/transcription/settings/transcription_settings_model.h"

#include "presets_model/preferences.h"
#include "presets_model/preset_store.h"

#include <QObject>
#include <QPointer>
#include <QUndoGroup>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::app {

class QuickActionServices;
class QuickActionHealthModel;
class FileChooserPortal;
class FolderChooser;
class NotificationCenter;
class RecentEngineErrors;
class DesktopFileRevealer;
class FastCutReviewPresenter;
class QtFilePicker;
class TrimEditorPresenter;
class AppRecording;

// What the main window's content reads; all of it lives as long as the application.
struct MainWindowModels {
    QueueModel& queue;
    PresetStoreModel& presets;
    QuickActionHealthModel& quickActionHealth;
    LivePreferences& preferences;
    ModalPresenter& presenter;
    // The window's undo steps join it; the trim editor's stack is the active one while it is up.
    QUndoGroup* undoGroup = nullptr;
    // "File trim…": asks for a video and opens the trim editor for it.
    std::function<void()> chooseFileToTrim;
    transcription::TranscriptionSettingsModel* transcription = nullptr; // none: not set up
    // The toolbar's Record Screen: the recording panel with this window's queue.
    std::function<void()> showRecordingPanel;
};

// Builds the main window's content (the queue window) for the scene; the scene owns it.
using MainWindowContent = std::function<QWidget*(MainWindowModels& models, QWidget* parent)>;

// Builds the Quick Actions' registrar and stores over the app's preferences and encoder policy.
using QuickActionServicesMaker = std::function<std::unique_ptr<QuickActionServices>(
    presets::Preferences& preferences, std::function<engine::EncoderCapabilityPolicy()> policy)>;

// GUI thread; created after the QApplication and destroyed before it.
class KestrovaApp final : public QObject {
    Q_OBJECT
public:
    struct Options {
        presets::PreferencesEnvironment environment = presets::PreferencesEnvironment::fromProcess();
        std::filesystem::path workingDirectory = std::filesystem::current_path();
        // Empty: the placeholder content.
        MainWindowContent mainWindowContent;
        // Off in window tests: no socket, no scans, no file-manager repair.
        bool runLaunchSequence = true;
        // Where conversions note the folders they may stage in, swept at launch; empty: in the
        // data folder of `environment`, so a test's own home keeps the list too.
        std::filesystem::path stagingRecordFile;
        // Where transcript writes note the folders they may leave a temporary transcript in;
        // empty: in the data folder of `environment`.
        std::filesystem::path transcriptFolderRecordFile;
        // Tests replace the termination of the event loop.
        std::function<void()> terminate;
        // Where finished jobs are announced; null: the process's own on the session bus.
        NotificationCenter* notifications = nullptr;
        // Empty: this install tree and the session's folders.
        QuickActionServicesMaker quickActionServices;
        // Empty: the desktop's URL opener.
        UrlOpener openUrl;
        // Where the support report looks; empty: this program's own places and tools.
        std::function<SupportReportEnvironment()> supportReportEnvironment;
        // Where the transcription service key lives; empty: the desktop keyring.
        std::shared_ptr<openrouter::OpenRouterKeyStoring> transcriptionKeyStore;
    };

    explicit KestrovaApp(Options options);
    ~KestrovaApp() override;

    // Shows the main window, runs the launch, then takes the items opened with it.
    void start(const std::vector<std::string>& openedItems);
    void openSettings();
    void addSettingsPane(SettingsPane pane);

    LivePreferences& preferences() { return m_preferences; }
    PresetStoreModel& presetStore() { return m_presetStoreModel; }
    const ScreenInfo& screen() const { return m_screen; }
    ModalPresenter& presenter() { return m_presenter; }
    Alerts& alerts() { return m_alerts; }
    QueueModel& queue() { return *m_queue; }
    QUndoGroup& undoGroup() { return m_undoGroup; }
    TrimEditorPresenter& trimEditors() { return *m_trimEditors; }
    AppDelegate& delegate() { return *m_delegate; }
    QuitController& quitController() { return *m_quit; }
    MainScene* mainWindow() const { return m_mainWindow.get(); }
    QWidget* settingsWindow() const { return m_settings.data(); }
    // The support links and the support report, for the Help menu and the About pane.
    SupportReportController& supportReport() { return *m_supportReport; }
    transcription::TranscriptionSettingsModel& transcriptionSettings() { return *m_transcription; }
    // Made on first use, or once the first window has been drawn.
    AppRecording& recording();
    // The About pane's support buttons, served by the same controller as the Help menu.
    std::shared_ptr<SupportActions> supportActions();

private:
    LaunchSteps launchSteps();
    std::vector<SettingsPane> settingsPanes();
    QuickActionServices& quickActionServices();
    QWidget* makeQuickActionsPane(QWidget* parent);
    QWidget* makeTranscriptionPane(QWidget* parent);
    void bringToFront();
    // Writes the preferences out now; a failure, which loses what changed since the last save,
    // is logged.
    void flushPreferences();
    void showMainWindow();
    void startHardwareEncoderProbe();
    // What the first window does not need, once it has been drawn.
    void startAfterFirstWindow();
    void showReportProgress();
    void startQueue();
    void followUpdates();
    AppDelegateServices delegateServices();
    void startQuitController();
    QWidget* startMainWindow();
    void startTrimEditors(QWidget* content);
    SupportReportController::Services supportReportServices();
    void addTranscriptionDiagnostics(SupportReportEnvironment& environment);

    Options m_options;
    std::shared_ptr<presets::Preferences> m_store;
    LivePreferences m_preferences;
    presets::PresetStore m_presetStore;
    PresetStoreModel m_presetStoreModel;
    std::shared_ptr<QtMainExecutor> m_executor;
    QtScreenInfo m_screen;
    ModalPresenter m_presenter;
    // The desktop's own file chooser, which every file and folder panel asks first.
    std::unique_ptr<FileChooserPortal> m_fileChooserPortal;
    QtAlerts m_alerts;
    std::shared_ptr<FolderChooser> m_folderChooser;
    NotificationCenter& m_notifications;
    std::shared_ptr<RecentEngineErrors> m_recentEngineErrors;
    std::unique_ptr<QueueModel> m_queue;
    // The transcription settings, shared by the main window and the support report.
    std::unique_ptr<transcription::TranscriptionSettingsModel> m_transcription;
    // After the queue, which it answers to; before the windows, which hold its sheet.
    std::unique_ptr<FastCutReviewPresenter> m_fastCutReviews;
    // Edit ▸ Undo and Redo follow the group's active stack: the window's, or an open editor's.
    QUndoGroup m_undoGroup;
    std::unique_ptr<QtFilePicker> m_trimFilePicker;
    std::unique_ptr<TrimEditorPresenter> m_trimEditors;
    std::unique_ptr<QuickActionServices> m_quickActions;
    std::unique_ptr<DesktopFileRevealer> m_revealer; // created on first use
    base::OwnedThread m_quickActionRepair;
    std::shared_ptr<StagingFolderRecord> m_stagingRecord;
    std::shared_ptr<transcription::TranscriptFolderRecord> m_transcriptFolderRecord;
    base::OwnedThread m_leftoversSweep;
    base::OwnedThreads m_launchThreads; // the launch bookmark refresh
    std::vector<std::function<void()>> m_afterFirstWindow; // the launch's work, in its order
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<QuitController> m_quit;
    // After the queue and the executor it uses; destroyed first, before the windows.
    std::unique_ptr<AppRecording> m_recording;
    TerminationSignals m_signals;
    std::vector<SettingsPane> m_extraPanes;
    // Cleared first on destruction, so a late probe answer finds no app to update.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    UrlOpener m_openUrl;
    // Its report thread reads the stores above, so it goes before them.
    std::unique_ptr<SupportReportController> m_supportReport;
    bool m_reportFromMenu = false; // the report in flight was asked for by Help ▸ Report a Problem
    // Windows last: they go before the models they observe.
    std::unique_ptr<MainScene> m_mainWindow;
    QPointer<SettingsView> m_settings;
};

} // namespace kestrova::app
