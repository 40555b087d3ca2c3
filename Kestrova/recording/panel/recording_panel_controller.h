// Owns every window of screen recording: the floating controls panel hosting the toolbar,
// the area-selector panel, and the tray icon shown while a take runs. It keeps the icon and
// the panel's level in step with the session, hands the session the numbers of its own
// windows so no recording shows them, and lowers the panel for system prompts. While another
// window of the application is active (Settings, a dialog, the trim editor) the panel stops
// floating, so that window comes out in front of it. GUI thread.
#pragma once

#include "Kestrova/recording/panel/recording_toolbar_view.h"

#include "kestrova_base/log/logger.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class QWindow;

namespace kestrova::app {

class CapturePanel;
class MainExecutor;
class RecordingPreviewWindows;
class RecordingStatusItem;

// How high the controls panel floats.
enum class RecordingPanelLevel { normal, floating };

// The area view's answers: cancelled, or the chosen rectangle in the display's points.
struct RecordingAreaViewCallbacks {
    std::function<void()> onCancel;
    std::function<void(RecordingRect)> onChoose;
};
// Builds the area view for a display of the given size with the first rectangle.
using RecordingAreaViewBuild = std::function<QWidget*(QWidget* parent, RecordingSize displaySize, RecordingRect initial,
                                                      RecordingAreaViewCallbacks callbacks)>;

struct RecordingPanelServices {
    const LivePreferences* preferences = nullptr;
    std::shared_ptr<MainExecutor> executor; // runs the reactions to session changes
    RecordingToolbarParts parts;
    std::function<std::vector<double>()> screenWidths; // the toolbar's; every screen when empty
    std::function<QueueModel*()> sharedQueueModel;      // the model when show() gets none
    RecordingPreviewWindows* preview = nullptr;         // outlives the controller when given
    // A display's frame on the desktop by its number; none when it is not connected.
    std::function<std::optional<QRect>(std::uint32_t displayID)> displayFrame;
    RecordingAreaViewBuild areaView;
    // The application's main window, which the panel keeps floating above; none: every other
    // window of the application comes out in front of it while active.
    std::function<QWidget*()> mainWindow;
    base::Logger logger = base::categoryLogger(base::LogCategory::recording);
};

class RecordingPanelController final : public QObject {
    Q_OBJECT
public:
    explicit RecordingPanelController(RecordingPanelServices services, QObject* parent = nullptr);
    ~RecordingPanelController() override;

    // Shows the controls panel, building it and its toolbar for `session` on first use and
    // centring it then; later calls bring the same panel back where it was. The session
    // outlives the controller.
    void show(RecordingSessionControlling& session, QueueModel* model = nullptr);
    // Closes the preview and drops the panel to the normal level.
    void lowerForSystemPermission();
    // Back to floating, for the source picker once its attempt ends without a permission remedy.
    void restoreFloatingLevel();
    // Opens the area selector on the target's display, replacing an open one; refuses while
    // a take may not begin, and fails the session when the display is gone.
    void openAreaSelector(const RecordingTarget& target, RecordingSessionControlling& session);
    void closeAreaPanel();
    // The tray menu's entries.
    void showControls();
    void stopRecording();

    // The windows every capture leaves out: the panels and the preview with their dialogs.
    std::set<std::uint32_t> excludedWindowIDs() const;
    // Moves the panel back inside its screen's visible frame.
    void keepInVisibleFrame();

    CapturePanel* panel() const { return m_panel; }
    RecordingToolbarView* toolbar() const { return m_toolbar; }
    CapturePanel* areaPanel() const { return m_areaPanel; }
    RecordingStatusItem* statusItem() const { return m_statusItem; }
    RecordingPanelLevel panelLevel() const { return m_level; }

private:
    void buildPanel(RecordingSessionControlling& session, QueueModel* model);
    void bringToFront();
    void setLevel(RecordingPanelLevel level);
    void followActiveWindow(QWindow* active);
    bool belongsToPanels(const QWindow* window) const;
    void reactToSession();
    void updateStatusItem();

    RecordingPanelServices m_services;
    RecordingSessionControlling* m_session = nullptr;
    RecordingSessionControlling::ObserverID m_observer = 0;
    QPointer<CapturePanel> m_panel;
    RecordingToolbarView* m_toolbar = nullptr;
    QPointer<CapturePanel> m_areaPanel;
    RecordingStatusItem* m_statusItem = nullptr;
    RecordingPanelLevel m_level = RecordingPanelLevel::floating;
    bool m_yielding = false; // another window of the application is in front
};

} // namespace kestrova::app
