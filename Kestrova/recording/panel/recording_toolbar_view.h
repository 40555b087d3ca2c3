// The whole content of the floating recording panel: a view over the one session that decides
// which rows show, in which order and how wide the toolbar is. Rows whose content other parts
// of the recording interface build are placed here through RecordingToolbarParts. GUI thread.
#pragma once

#include "Kestrova/recording/panel/recording_toolbar_content.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;
class QToolButton;

namespace kestrova::app {

class LivePreferences;
class QueueModel;
class RecordingConfirmationBlock;
class RecordingControlsRow;

// Builders of the rows other parts own; each is called once with the toolbar as parent. A
// part that is absent leaves its row empty.
struct RecordingToolbarParts {
    using Build = std::function<QWidget*(QWidget* parent)>;
    Build sourcePicker;    // while no take runs, before the capture controls
    Build captureControls; // the audio switches, before Record
    Build meters;          // the audio level meters during a take
    Build unfinishedTakes; // the unfinished-takes menu
    Build cleanupList;     // the temporary-files menu under its notice
    Build remedy;          // the settings remedy button
    Build recoveryRow;     // the failed take's recovery row
    Build savedTake;       // the saved-take review
    Build guide;           // the recording guide; without it the guide button is disabled
};

struct RecordingToolbarServices {
    RecordingSessionControlling* session = nullptr; // outlives the toolbar
    QueueModel* model = nullptr;                    // not observed; handed on to the saved-take review
    const LivePreferences* preferences = nullptr;   // the "uiScale" preference
    // The visible widths of the screens; every screen's available width when empty.
    std::function<std::vector<double>()> screenWidths;
    RecordingToolbarParts parts;
};

class RecordingToolbarView final : public QWidget {
    Q_OBJECT
public:
    explicit RecordingToolbarView(RecordingToolbarServices services, QWidget* parent = nullptr);
    ~RecordingToolbarView() override;

    RecordingSessionControlling& session() const { return *m_services.session; }
    QueueModel* model() const { return m_services.model; }

    double narrowestScreenWidth() const;
    double availableWidth() const { return m_availableWidth; }
    double toolbarWidth() const;
    // Re-reads the screens' widths; called when a screen is added, removed or resized.
    void screensChanged();

    // The last message of the hand-off to the queue; a newly saved recording clears it.
    void setHandoffNotice(std::optional<std::string> notice);
    void toggleGuide();

signals:
    // After every redraw, so the panel can follow the toolbar's size.
    void refreshed();

private:
    void buildHeader();
    void buildSummaries();
    void buildSourceRow();
    void arrangeSourceRow();
    void buildTakeRows();
    void buildNotices();
    QWidget* addPart(const RecordingToolbarParts::Build& build, const char* name);
    QLabel* addTextRow(const char* name, double size, bool secondary);
    void watchScreens();
    void refresh();
    void applyScale(double scale);

    RecordingToolbarServices m_services;
    RecordingSessionControlling::ObserverID m_observer = 0;
    double m_availableWidth = kNoScreenWidth;
    double m_scale = 1;
    std::optional<std::string> m_handoffNotice;
    std::optional<std::filesystem::path> m_lastSavedURL;

    QLabel* m_pill = nullptr;
    QToolButton* m_guideButton = nullptr;
    QLabel* m_sourceIcon = nullptr;
    QLabel* m_sourceSummary = nullptr;
    QWidget* m_capture = nullptr;
    QWidget* m_sourcePicker = nullptr;
    QFrame* m_sourceDivider = nullptr;
    QPushButton* m_record = nullptr;
    RecordingControlsRow* m_controls = nullptr;
    QLabel* m_audio = nullptr;
    QLabel* m_output = nullptr;
    QWidget* m_meters = nullptr;
    QWidget* m_takeActions = nullptr;
    QWidget* m_unfinishedTakes = nullptr;
    QWidget* m_cleanup = nullptr;
    QWidget* m_error = nullptr;
    QLabel* m_errorText = nullptr;
    QWidget* m_remedy = nullptr;
    QWidget* m_recoveryRow = nullptr;
    QWidget* m_savedTake = nullptr;
    QLabel* m_handoff = nullptr;
    QLabel* m_pendingLayout = nullptr;
    RecordingConfirmationBlock* m_confirmation = nullptr;
    QWidget* m_guide = nullptr;
};

} // namespace kestrova::app
