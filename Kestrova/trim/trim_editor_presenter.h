// Shows the trim editor whenever the queue publishes a request: a fresh sheet per request id,
// window-modal over the main window and presented as a sheet through the ModalPresenter, whose
// Apply goes back through the window, and whose closing clears the queue's request.
#pragma once

#include "Kestrova/trim/logged_trim_diagnostics.h"
#include "Kestrova/trim/trim_editor.h"
#include "kestrova_base/threads/owned_thread.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QUndoGroup;
class QWidget;

namespace kestrova::app {

class Alerts;
class FilePicker;
class LivePreferences;
class MainExecutor;
class ModalPresenter;
class QueueModel;
class ScreenInfo;
class TrimEditorSheet;

// GUI thread. Must go before the queue and the window; its end waits for probes still stopping.
class TrimEditorPresenter final : public QObject {
    Q_OBJECT
public:
    // Where Apply goes: the queued item's edit, or the file added to the queue first.
    using ApplyRoute = std::function<void(const TrimEditorRequest& request, std::optional<engine::Trim> trim,
                                          std::optional<double> durationSeconds,
                                          std::optional<std::vector<engine::ClipSelection>> clips,
                                          ClipExportMode mode, std::function<void(bool accepted)> done)>;

    struct Services {
        QueueModel& model;
        ModalPresenter& presenter;
        Alerts& alerts;
        LivePreferences& preferences;
        const ScreenInfo& screen;
        MainExecutor& executor;
        QUndoGroup* undoGroup = nullptr;
        FilePicker* filePicker = nullptr; // null: Qt's file dialog over the sheet
    };

    // `window`: the window the sheet opens over, asked each time.
    TrimEditorPresenter(Services services, std::function<QWidget*()> window, ApplyRoute apply,
                        QObject* parent = nullptr);
    ~TrimEditorPresenter() override;

    // The open sheet, if any.
    TrimEditorSheet* sheet() const;

signals:
    void sheetOpened(kestrova::app::TrimEditorSheet* sheet);

private:
    void show();
    TrimEditorSheet* makeSheet(QWidget* parent);

    Services m_services;
    std::function<QWidget*()> m_window;
    ApplyRoute m_apply;
    LoggedTrimDiagnostics m_log;
    base::OwnedThreads m_threads;
    QPointer<TrimEditorSheet> m_sheet;
    bool m_waiting = false; // a sheet stands in the presenter's line
};

} // namespace kestrova::app
