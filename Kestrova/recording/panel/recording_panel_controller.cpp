/*
 * Owns the floating controls panel, the area-selector panel and the status item, and keeps them in
 * step with one recording session. show builds the panel once and gives the session two hooks: the
 * window numbers to leave out of captures, and an observer that posts reactToSession to the
 * executor. The panel's level combines the requested level in m_level with m_yielding, which is
 * set while another window of the application has focus. Each openAreaSelector builds a new area
 * panel, and closeAreaPanel tears it down and brings the controls back.
 */
#include "Kestrova/recording/panel/recording_panel_controller.h"

#include "Kestrova/recording/panel/capture_panel.h"
#include "Kestrova/recording/panel/recording_panel_texts.h"
#include "Kestrova/recording/panel/recording_preview_windows.h"
#include "Kestrova/recording/panel/recording_status_item.h"
#include "Kestrova/recording/panel/visible_frame.h"
#include "Kestrova/recording/panel/x11_panel_state.h"
#include "Kestrova/recording/recording_texts.h"
#include "Kestrova/kit/main_executor.h"
#include "Kestrova/kit/screen_info.h"
#include "Kestrova/kit/ui_string.h"

#include <QApplication>
#include <QGuiApplication>
#include <QVBoxLayout>
#include <QWindow>

namespace kestrova::app {

namespace texts = recording_panel_texts;

namespace {

// The area panel's level as the log names it: the screen saver's, above every other window.
constexpr long kAreaLevelNumber = 1000;

// The window and the dialogs open on it, by their native numbers; windows never shown have
// none yet and cannot appear in a capture.
void addWindowWithDialogs(std::set<std::uint32_t>& ids, const QWidget* window)
{
    if (!window)
        return;
    // internalWinId is 0 until a native window exists, so windows never shown are skipped rather
    // than added as 0.
    if (const WId id = window->internalWinId())
        ids.insert(static_cast<std::uint32_t>(id));
    // findChildren searches every descendant, so nested dialogs are found too; only children that
    // are windows are added.
    for (const QWidget* child : window->findChildren<QWidget*>()) {
        if (child->isWindow()) {
            if (const WId id = child->internalWinId())
                ids.insert(static_cast<std::uint32_t>(id));
        }
    }
}

} // namespace

RecordingPanelController::RecordingPanelController(RecordingPanelServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
    Q_ASSERT(m_services.preferences && m_services.executor);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &RecordingPanelController::followActiveWindow);
}

RecordingPanelController::~RecordingPanelController()
{
    // Unhooks from the session before deleting anything, so the session no longer calls back into
    // this controller or its exclusion list.
    if (m_session) {
        m_session->removeObserver(m_observer);
        m_session->setExcludedWindowIDs({});
    }
    delete m_statusItem;
    delete m_areaPanel.data();
    delete m_panel.data();
}

void RecordingPanelController::show(RecordingSessionControlling& session, QueueModel* model)
{
    // A second show only brings the existing panel forward; the panel keeps the session and model
    // it was built with.
    if (m_panel) {
        bringToFront();
        return;
    }
    // Without a model from the caller, the shared one is used when the services offer it;
    // otherwise the model stays null.
    if (!model && m_services.sharedQueueModel)
        model = m_services.sharedQueueModel();
    buildPanel(session, model);

    QPointer<RecordingPanelController> self(this);
    // The exclusion callback holds a QPointer, so once the controller is gone it returns an empty
    // set instead of reading a deleted object.
    session.setExcludedWindowIDs([self] { return self ? self->excludedWindowIDs() : std::set<std::uint32_t>{}; });
    m_observer = session.addObserver([self, executor = m_services.executor] {
        // NOTE: deferred, so several changes of one operation are read once they all apply.
        executor->post([self] {
            // Posts that arrive after the controller is deleted are dropped here.
            if (self)
                self->reactToSession();
        });
    });
    bringToFront();
}

void RecordingPanelController::buildPanel(RecordingSessionControlling& session, QueueModel* model)
{
    m_session = &session;
    auto* panel = new CapturePanel(nullptr, Qt::Tool);
    panel->setObjectName(QStringLiteral("recording.panel"));
    panel->setWindowTitle(uiString(texts::kPanelTitle));
    panel->setMovableByBackground(true);
    // Its close button only hides it; show() brings the same panel back.
    panel->shouldClose = [panel] {
        panel->hide();
        // Returning false ignores the close event, so the panel is hidden and kept, not closed.
        return false;
    };
    m_panel = panel;
    // Called after m_panel is set, so setLevel applies the keep-above flag to this window.
    setLevel(RecordingPanelLevel::floating);
    setOnAllDesktops(panel);

    m_toolbar = new RecordingToolbarView(
        {.session = &session, .model = model, .preferences = m_services.preferences,
         .screenWidths = m_services.screenWidths, .parts = m_services.parts},
        panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    // The panel takes the toolbar's size and follows it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_toolbar);

    connect(panel, &CapturePanel::resized, this, [this] { keepInVisibleFrame(); });
    connect(panel, &CapturePanel::screenChanged, this, [this] { keepInVisibleFrame(); });

    layout->activate();
    // When visibleFrameOf gives a frame for a null screen, the panel is centred on it; otherwise
    // it keeps the window system's placement.
    if (const auto visible = visibleFrameOf(nullptr)) {
        QRect frame(QPoint(), panel->size());
        frame.moveCenter(visible->center());
        panel->move(frame.topLeft());
    }
}

void RecordingPanelController::bringToFront()
{
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

void RecordingPanelController::setLevel(RecordingPanelLevel level)
{
    m_level = level;
    // Kept above only while floating is requested and not yielding; floating requested while
    // Settings has focus gives a panel that is not kept above.
    if (m_panel)
        setKeptAbove(m_panel, level == RecordingPanelLevel::floating && !m_yielding);
}

// Another window of the application becoming active (Settings, the trim editor, any dialog
// not opened over the panel) takes the panel out of the floating level and comes out in front
// of it; the panel floats again once it, its own dialogs or the main window are active, or the
// application is not.
void RecordingPanelController::followActiveWindow(QWindow* active)
{
    if (!m_panel)
        return;
    // Popups and tooltips are ignored, so a menu opened from the panel does not make it yield.
    if (active && (active->type() == Qt::Popup || active->type() == Qt::ToolTip))
        return;
    const QWidget* main = m_services.mainWindow ? m_services.mainWindow() : nullptr;
    // A null active window, as when the application loses focus, counts as not yielding, so the
    // panel floats again.
    const bool yielding = active && !belongsToPanels(active)
                          && !(main && main->windowHandle() && main->windowHandle() == active);
    if (yielding == m_yielding)
        return;
    m_yielding = yielding;
    setLevel(m_level);
    if (yielding)
        active->raise();
}

// The panels and what opens over them (their sheets, alerts and file panels).
bool RecordingPanelController::belongsToPanels(const QWindow* window) const
{
    // Walks up the transient-parent chain, so a dialog opened over a dialog of a panel still
    // counts as belonging to the panels.
    for (const QWindow* w = window; w; w = w->transientParent()) {
        for (const CapturePanel* panel : {m_panel.data(), m_areaPanel.data()})
            if (panel && panel->windowHandle() == w)
                return true;
    }
    return false;
}

void RecordingPanelController::lowerForSystemPermission()
{
    // The preview closes and the panel leaves the floating level, so a system window opened next
    // can come in front.
    if (m_services.preview)
        m_services.preview->close();
    setLevel(RecordingPanelLevel::normal);
    m_services.logger.log("recording controls lowered for system permission");
}

void RecordingPanelController::restoreFloatingLevel()
{
    setLevel(RecordingPanelLevel::floating);
}

std::set<std::uint32_t> RecordingPanelController::excludedWindowIDs() const
{
    std::set<std::uint32_t> ids;
    addWindowWithDialogs(ids, m_panel);
    addWindowWithDialogs(ids, m_areaPanel);
    if (m_services.preview)
        addWindowWithDialogs(ids, m_services.preview->window());
    return ids;
}

void RecordingPanelController::reactToSession()
{
    if (!m_session)
        return;
    // closeIfStale gets the saved URL and whether a take is active, and decides for itself whether
    // the preview still fits.
    if (m_services.preview)
        m_services.preview->closeIfStale(m_session->state().savedURL, isTakeActive(*m_session));
    updateStatusItem();
}

void RecordingPanelController::updateStatusItem()
{
    const bool active = isTakeActive(*m_session);
    // An active take floats the panel again, except during the microphone permission wait, which
    // keeps it lowered.
    if (active && !m_session->state().waitingForMicrophonePermission)
        setLevel(RecordingPanelLevel::floating);
    // The status item exists only while a take is active and is deleted as soon as the take ends.
    if (!active) {
        delete m_statusItem;
        m_statusItem = nullptr;
        return;
    }
    if (!m_statusItem) {
        m_statusItem = new RecordingStatusItem;
        connect(m_statusItem, &RecordingStatusItem::showControlsRequested, this, [this] { showControls(); });
        connect(m_statusItem, &RecordingStatusItem::stopRequested, this, [this] { stopRecording(); });
    }
    m_statusItem->update(uiString(texts::kStatusItemMark) + QString::fromStdString(m_session->elapsedText()),
                         uiString(texts::kStatusItemNamePrefix) + QString::fromStdString(m_session->statusText()),
                         m_session->canStop());
}

void RecordingPanelController::keepInVisibleFrame()
{
    if (!m_panel || !m_panel->screen())
        return;
    const QRect frame = m_panel->frameGeometry();
    // When the screen reports no visible frame, the panel's own frame is used, so the panel stays
    // where it is.
    const QPoint kept = keptInsideVisibleFrame(frame, visibleFrameOf(m_panel->screen()).value_or(frame));
    if (kept != frame.topLeft())
        m_panel->move(kept);
}

void RecordingPanelController::openAreaSelector(const RecordingTarget& target, RecordingSessionControlling& session)
{
    if (!session.canBeginTake())
        return;
    const std::optional<QRect> display =
        m_services.displayFrame ? m_services.displayFrame(target.displayID) : std::nullopt;
    // A missing area view only logs; a missing display also closes any open area panel and rejects
    // the target with the display-gone message.
    if (!m_services.areaView) {
        m_services.logger.error("area selector unavailable: no area view");
        return;
    }
    if (!display) {
        m_services.logger.error("area selector unavailable: display missing");
        closeAreaPanel();
        session.rejectTarget(std::string(kDisplayGoneMessage));
        return;
    }
    if (m_areaPanel) {
        // Replaced without bringing the controls forward in between.
        m_areaPanel->shouldClose = {};
        delete m_areaPanel.data();
    }

    auto* area = new CapturePanel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    area->setObjectName(QStringLiteral("recording.area.panel"));
    area->setWindowTitle(uiString(texts::kAreaPanelTitle));
    area->setAttribute(Qt::WA_TranslucentBackground);
    // Kept above and shown on all desktops from the start; yielding never touches the area panel.
    setKeptAbove(area, true);
    setOnAllDesktops(area);
    m_areaPanel = area;

    const RecordingSize size{static_cast<double>(display->width()), static_cast<double>(display->height())};
    // The first selection is the middle 60% by 50% of the display: on 1920 by 1080 it starts at
    // 384, 270 and measures 1152 by 540.
    const RecordingRect initial{0.2 * size.width, 0.25 * size.height, 0.6 * size.width, 0.5 * size.height};
    // Both callbacks check a QPointer, so a call after the controller is deleted does nothing.
    QPointer<RecordingPanelController> self(this);
    RecordingAreaViewCallbacks callbacks{
        .onCancel =
            [self] {
                if (!self)
                    return;
                self->m_services.logger.log("area selector closed: cancelled");
                self->closeAreaPanel();
            },
        .onChoose =
            [self, target, &session](RecordingRect rect) {
                if (!self)
                    return;
                self->m_services.logger.log("area selector closed: chosen width=%{public}f height=%{public}f",
                                            rect.width, rect.height);
                // The chosen rect goes into a copy of the target, and the session selects it
                // before the panel closes.
                RecordingTarget chosen = target;
                chosen.area = rect;
                session.selectTarget(std::move(chosen));
                self->closeAreaPanel();
            },
    };
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_services.areaView(area, size, initial, std::move(callbacks)));
    connect(area, &CapturePanel::activationChanged, this, [this, area](bool active) {
        if (area != m_areaPanel)
            return;
        if (active)
            m_services.logger.log("area selector key: became visible=%{bool,public}d", area->isVisible());
        else
            m_services.logger.log("area selector key: resigned visible=%{bool,public}d", area->isVisible());
    });
    area->setGeometry(*display);
    area->show();
    area->raise();
    area->activateWindow();
    m_services.logger.log("area selector opened: display=%{public}u level=%{public}ld active=%{bool,public}d",
                          target.displayID, kAreaLevelNumber, QGuiApplication::applicationState() == Qt::ApplicationActive);
}

void RecordingPanelController::closeAreaPanel()
{
    if (m_areaPanel) {
        // m_areaPanel is cleared before hiding, so activation changes caused by the hide no longer
        // match it; deleteLater keeps the view alive while its own callback is still running.
        CapturePanel* area = m_areaPanel;
        m_areaPanel = nullptr;
        area->hide();
        area->deleteLater();
    }
    // The controls come back to the front after the area panel closes, whether an area was chosen
    // or cancelled.
    if (m_panel)
        bringToFront();
}

void RecordingPanelController::showControls()
{
    if (m_session)
        show(*m_session);
}

void RecordingPanelController::stopRecording()
{
    QPointer<RecordingPanelController> self(this);
    // Posted, so stop runs after the status item's signal handler returns; the QPointer drops the
    // post if the controller is gone first.
    m_services.executor->post([self] {
        if (self && self->m_session)
            self->m_session->stop();
    });
}

} // namespace kestrova::app
