// Screen recording as the application runs it: the desktop events, the one session, the
// panel controller with the toolbar's parts, and the preview. GUI thread; made at start-up
// and destroyed before the queue and the executor it uses.
#pragma once

#include "Kestrova/kit/clipboard.h"
#include "Kestrova/kit/file_revealer.h"
#include "Kestrova/kit/qt_folder_chooser.h"
#include "Kestrova/recording/panel/capture_panel.h"
#include "Kestrova/recording/panel/recording_panel_controller.h"
#include "Kestrova/recording/portal/recording_capture_backend.h"
#include "Kestrova/recording/recording_session.h"
#include "Kestrova/recording/review/recording_preview_controller.h"

#include "converter_engine/tools.h"
#include "kestrova_base/files/user_folders.h"
#include "kestrova_base/threads/owned_thread.h"

#include <functional>
#include <memory>

namespace kestrova::presets {
class Preferences;
}

namespace kestrova::app {

class Alerts;
class LivePreferences;
class MainExecutor;
class ModalPresenter;
class QueueModel;

struct AppRecordingServices {
    presets::Preferences* store = nullptr; // the user's preferences; outlive the owner
    const LivePreferences* preferences = nullptr;
    std::shared_ptr<MainExecutor> executor;
    ModalPresenter* presenter = nullptr;
    Alerts* alerts = nullptr; // says when no file manager shows a take or its files
    QueueModel* queue = nullptr;
    base::UserFolders folders;
    engine::Tools tools;
    // Settings ▸ Recording, and the main window brought forward.
    std::function<void()> openRecordingSettings;
    std::function<void()> showMainWindow;
    std::function<QWidget*()> mainWindow; // the panel floats above it
};

class AppRecording {
public:
    // Reads the take folders briefly while the session loads its lists.
    explicit AppRecording(AppRecordingServices services);
    // The panels go first; the session then waits for its threads.
    ~AppRecording();
    AppRecording(const AppRecording&) = delete;
    AppRecording& operator=(const AppRecording&) = delete;

    // File ▸ Record Screen… and the main window's toolbar (with its queue model).
    void showPanel(QueueModel* model = nullptr);
    // Help ▸ Screen Recording Guide: the panel, and the guide unless a question is pending.
    void showGuide();

    bool isTakeRunning() const { return m_session->isTakeRunning(); }
    void requestQuit(std::function<void(bool quit)> reply);
    void settleForQuit(std::function<void()> done);

    RecordingSession& session() { return *m_session; }
    RecordingPanelController& controller() { return *m_controller; }
    RecordingPreviewController& preview() { return m_preview; }
    FileRevealer& revealer() { return *m_revealer; }

private:
    RecordingPanelServices panelServices();
    void checkSoundServer(std::function<void(std::optional<std::string> unavailable)> answer);

    AppRecordingServices m_services;
    // X11 capture or the desktop's screen-sharing portal, from the session type.
    std::shared_ptr<RecordingCaptureBackend> m_backend;
    std::shared_ptr<RecordingSystemEvents> m_events;
    std::unique_ptr<RecordingSession> m_session;
    QtClipboard m_clipboard;
    std::unique_ptr<QtFolderChooser> m_folderChooser;
    std::unique_ptr<FileRevealer> m_revealer;
    RecordingPreviewController m_preview;
    std::unique_ptr<RecordingPanelController> m_controller;
    // Last: its threads are joined before anything they answer to goes.
    base::OwnedThreads m_soundChecks;
};

} // namespace kestrova::app
