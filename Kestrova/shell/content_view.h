// The main window's content: banners and notices, the action chooser, the transcription
// run options, the batch trim bar, the drop zone, the Convert row and the queue list, with
// the window's toolbar on top. Everything it shows comes from the queue, the preset store
// and the transcription settings; every control writes back through their operations.
#pragma once

#include "Kestrova/queue/job_kind.h"
#include "Kestrova/queue/output_mode.h"
#include "Kestrova/queue/trim_review.h"
#include "Kestrova/kit/settings_selection.h"

#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolBar;
class QToolButton;
class QUndoStack;
class QHBoxLayout;
class QVBoxLayout;

namespace kestrova::app {

class Alerts;
class FlowLayout;
class Clipboard;
class DropZone;
class FileRevealer;
class QueueRowActions;
class QuickActionHealthModel;
class FolderChooser;
class LivePreferences;
class ModalPresenter;
class NoticeBanner;
class PresetStoreModel;
class QueueListView;
class QueueModel;
class TranscriptionRunOptionsSummary;
class TranscriptionSettingsSource;

struct ContentServices {
    QueueModel& model;
    PresetStoreModel& presets;
    LivePreferences& preferences;
    TranscriptionSettingsSource& transcription;
    FolderChooser& folderChooser;
    ModalPresenter& presenter;
    QUndoStack* undoStack = nullptr;
    // Brings the Settings window forward at the pane SettingsSelection::shared() names.
    std::function<void()> openSettings;
    // The recording panel and the file trim editor; absent until their areas exist.
    std::function<void()> showRecordingPanel;
    std::function<void()> chooseFileToTrim;
    // Where Copy buttons write; null: rows offer no Copy.
    Clipboard* clipboard = nullptr;
    // The rows' reveals and remove alerts; null: the file manager on the session bus and
    // alerts through the presenter.
    FileRevealer* revealer = nullptr;
    Alerts* alerts = nullptr;
    // The Quick Actions' launch repair result; null: no Quick Actions notice.
    QuickActionHealthModel* quickActionHealth = nullptr;
};

// GUI thread only.
class ContentView final : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(ContentServices services, QWidget* parent = nullptr);
    ~ContentView() override;

    // The window's intake of a list of URLs from a drop or the open panel. The answer is
    // the drop's acceptance; with a destination prompt it arrives after the user answered,
    // through `done` (a cancelled prompt gives false).
    void handleDroppedURLs(const std::vector<QUrl>& urls, std::function<void(bool)> done = {});
    // The trim editor's Apply: edits a queued item, or adds the file (waiting for an action,
    // after the destination prompt when the output mode asks) and then edits it.
    void applyFileTrim(const TrimEditorRequest& request, std::optional<engine::Trim> trim,
                       std::optional<double> durationSeconds,
                       std::optional<std::vector<engine::ClipSelection>> clips, ClipExportMode mode,
                       std::function<void(bool)> done);
    // The Convert button's action: clip lists, then the transcription checks, then the queue.
    void startConversion();
    // The chip click for the catalog entry with that descriptor.
    void chooseAction(const ActionDescriptor& descriptor);
    void clearBatchTrim();
    void nudgeBatchTrim(bool start, double step);

    OutputMode outputMode() const;
    std::optional<JobKind> selectedJobKind() const;
    std::string currentDropSummary() const;
    std::string currentConvertTitle() const;
    std::optional<std::string> currentSubtitleNote() const;
    const std::vector<ActionDescriptor>& catalog() const { return m_catalog; }

    QToolBar* toolBar() const { return m_toolBar; }
    DropZone* dropZone() const { return m_dropZone; }
    QueueListView* queueList() const { return m_list; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildToolBar();
    void buildNotices(QVBoxLayout* column);
    void buildActionSettings(QVBoxLayout* column);
    void buildDropZone(QVBoxLayout* column);
    void buildConvertRow(QVBoxLayout* column);
    void buildQueueList(QVBoxLayout* column);
    void buildUndoActions();
    void followModels();
    void fitToolBar();
    void buildChooser(QWidget* parent);
    QWidget* buildBatchTrimBar(QWidget* parent);
    void rebuildChips();
    QPushButton* makeChip();
    void refresh();
    void refreshSoon();
    void refreshTrimBar();
    void showPendingIntake();
    void showImporter();
    void openSettingsAt(SettingsTab tab);

    ContentServices m_services;
    std::vector<ActionDescriptor> m_catalog;
    std::optional<QUuid> m_presentedPendingID;
    QPointer<QDialog> m_pendingDialog;
    bool m_refreshQueued = false;
    bool m_transcriptionRefreshQueued = false;
    std::int64_t m_lastStagedCount = -1;
    bool m_lastHasFinished = false;
    std::int64_t m_seenRunsFinished = 0;

    QToolBar* m_toolBar = nullptr;
    QAction* m_recordAction = nullptr;
    QAction* m_fileTrimAction = nullptr;
    QAction* m_addVideosAction = nullptr;
    QAction* m_settingsAction = nullptr;
    QAction* m_clearFinishedAction = nullptr;
    QLabel* m_toolsBanner = nullptr;
    NoticeBanner* m_repairNotice = nullptr;
    NoticeBanner* m_intakeNotice = nullptr;
    NoticeBanner* m_quickActionsNotice = nullptr;
    QWidget* m_chipRow = nullptr;
    FlowLayout* m_chipLayout = nullptr;
    std::vector<QPushButton*> m_chips;
    TranscriptionRunOptionsSummary* m_runOptions = nullptr;
    QLineEdit* m_trimStart = nullptr;
    QLineEdit* m_trimEnd = nullptr;
    QLabel* m_trimWarning = nullptr;
    QToolButton* m_trimClear = nullptr;
    QLabel* m_trimReadout = nullptr;
    QToolButton* m_trimMenuButton = nullptr;
    std::vector<QAction*> m_nudgeActions;
    QLabel* m_subtitleNote = nullptr;
    DropZone* m_dropZone = nullptr;
    QWidget* m_convertRow = nullptr;
    QLabel* m_convertHelp = nullptr;
    QPushButton* m_convertButton = nullptr;
    QueueListView* m_list = nullptr;
    std::unique_ptr<FileRevealer> m_ownRevealer;
    std::unique_ptr<Alerts> m_ownAlerts;
    std::unique_ptr<QueueRowActions> m_rowActions;
};

} // namespace kestrova::app
