// The trim editor as the user sees it: a window-modal sheet over the main window with the
// picture to trim on, the start and end fields, the clip editor behind "More trim options",
// and the footer with Apply. Every control renders the TrimEditor model and writes through it.
#pragma once

#include "Kestrova/trim/trim_editor.h"
#include "Kestrova/trim/trim_player.h"

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace kestrova::base {
class OwnedThreads;
}

namespace kestrova::app {

class AccessibleAnnouncer;
class Alerts;
class LivePreferences;
class MainExecutor;
class ModalPresenter;
class PreviewCoordinator;
class PreviewPlayer;
class PreviewWidget;
class ScreenInfo;
class SourceProbe;
class TrimKeyframes;
class TrimWaveform;

// GUI thread. The sheet's closing hook (log line, undo steps dropped, probe and tools ended)
// runs exactly once, whichever way it closes.
class TrimEditorSheet final : public QDialog {
    Q_OBJECT
public:
    struct Services {
        ModalPresenter& presenter; // the nested panels, alert and sheets, over this sheet
        Alerts& alerts;
        LivePreferences& preferences;
        const ScreenInfo& screen;
        MainExecutor& executor;
        base::OwnedThreads& threads; // the source probe's; must outlive the sheet
        TrimEditorDiagnostics& diagnostics;
        TrimDiagnosticsRecorder& recorder;
        QUndoGroup* undoGroup = nullptr;
        FilePicker* filePicker = nullptr; // null: Qt's file dialog over this sheet
    };

    TrimEditorSheet(TrimEditorRequest request, std::optional<engine::Tools> tools, TrimEditor::ApplyHandler onApply,
                    Services services, QWidget* parent = nullptr);
    ~TrimEditorSheet() override;

    // width min(600 × s, W − 120), height min(560 + 120 × s, H − 120); without a screen W and H
    // stand at 1200 and 900.
    static QSize sheetSize(double scale, std::optional<QRect> visibleFrame);
    // The picture's height: min(320 × s, max(offered − 215 × s, 120 × s)). The transport row
    // and the trim handles come on top of it, so they never cover the picture.
    static int previewHeight(double scale, int offered);

    TrimEditor& editor() { return *m_editor; }
    const TrimEditorRequest& request() const { return m_editor->request(); }
    PreviewPlayer* player() const { return m_player; }
    PreviewWidget* preview() const { return m_preview; }
    TrimKeyframes* keyframes() const { return m_keyframes; }
    TrimWaveform* waveform() const { return m_waveform; }
    bool hasAudio() const;

    // The split sheet and the suggestions sheet; the alert before leaving visual editing.
    void showSplitSheet();
    void showSuggestionsSheet();
    void requestDetailedEditing();
    // "Discard handle changes and switch": a new player on the same file, visual editing over.
    void switchToDetailedEditing();

    struct Controls {
        QLabel* probeMessage = nullptr;
        QLabel* previewMessage = nullptr;
        QPushButton* editVisually = nullptr;
        QPushButton* setStartHere = nullptr;
        QPushButton* setEndHere = nullptr;
        QCheckBox* useBatchTrim = nullptr;
        QLabel* trimCaption = nullptr;
        QLabel* selectedLength = nullptr;
        QLineEdit* start = nullptr;
        QLineEdit* end = nullptr;
        QToolButton* moreOptions = nullptr;
        QLabel* visualCaption = nullptr;
        QCheckBox* showWaveform = nullptr;
        QComboBox* clipPicker = nullptr;
        QPushButton* addClip = nullptr;
        QPushButton* split = nullptr;
        QPushButton* removeClip = nullptr;
        QPushButton* useChapters = nullptr;
        QPushButton* saveClips = nullptr;
        QPushButton* loadClips = nullptr;
        QPushButton* suggestCuts = nullptr;
        QLineEdit* clipName = nullptr;
        QComboBox* exportMode = nullptr;
        QLabel* joinedSummary = nullptr;
        QLabel* joinedNote = nullptr;
        QLabel* fileMessage = nullptr;
        QLabel* validation = nullptr;
        QLabel* stagingFailed = nullptr;
        QLabel* outcome = nullptr;
        QPushButton* firstFooterButton = nullptr;
        QPushButton* cancel = nullptr;
        QPushButton* apply = nullptr;
    };
    const Controls& controls() const { return m_controls; }

signals:
    // The closing hook ran.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMainColumn(QVBoxLayout* column);
    void buildPreviewButtons(QVBoxLayout* column);
    void buildTrimSection(QVBoxLayout* column);
    void buildMoreOptions(QVBoxLayout* column);
    void buildClipControls(QVBoxLayout* column);
    void buildFooter(QVBoxLayout* stack);
    void buildUndoActions();
    void connectEditor();
    void probed();
    void makePreview();
    void dropPreview();
    void updatePreview();
    void fitPreview();
    void refresh();
    void refreshTrimSection();
    void refreshClipEditor();
    void refreshFooter();
    void refreshPanels();
    void closeOnce();

    Services m_services;
    QPointer<QWidget> m_parentWindow;
    std::unique_ptr<FilePicker> m_ownPicker;
    std::unique_ptr<AccessibleAnnouncer> m_announcer;
    TrimEditor* m_editor = nullptr;
    std::unique_ptr<SourceProbe> m_probe;
    double m_scale = 1.0;
    std::optional<QRect> m_visibleFrame;
    bool m_shown = false;
    bool m_closed = false;
    bool m_refreshing = false;
    bool m_refreshAgain = false;

    // The preview: a player with its widget, and the coordinator between it and the editor.
    // What the editor asks of the player, answered by the picture's own player.
    struct PlayerAccess final : TrimPlayer {
        explicit PlayerAccess(PreviewPlayer& p) : player(p) {}
        double positionSeconds() const override;
        void pause() override;
        void seekExactly(double seconds) override;
        PreviewPlayer& player;
    };
    PreviewPlayer* m_player = nullptr;
    PreviewWidget* m_preview = nullptr;
    std::unique_ptr<PlayerAccess> m_playerAccess;
    std::unique_ptr<PreviewCoordinator> m_coordinator;
    QWidget* m_previewBlock = nullptr;
    QVBoxLayout* m_previewSlot = nullptr;
    QWidget* m_previewButtons = nullptr;
    QScrollArea* m_scroll = nullptr;

    QWidget* m_fieldsRow = nullptr;
    QWidget* m_moreOptionsContent = nullptr;
    QVBoxLayout* m_keyframeSlot = nullptr;
    QVBoxLayout* m_waveformSlot = nullptr;
    TrimKeyframes* m_keyframes = nullptr;
    TrimWaveform* m_waveform = nullptr;
    std::string m_keyframesFor; // the clip id the panel was made for
    std::string m_waveformFor;
    std::string m_fieldsFor;
    Controls m_controls;
};

} // namespace kestrova::app
