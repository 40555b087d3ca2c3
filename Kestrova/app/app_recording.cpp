/*
 * Wires the screen-recording feature together. The constructor builds, in order, the capture
 * backend, the system-event watchers for its display server, the recording session, a folder
 * chooser and a file revealer. It then builds the panel controller from the services that
 * panelServices assembles. Each initializer reads members built before it, and the controller's
 * callbacks capture this and reach the session and controller when they run. The public methods
 * hand on to the controller or the session. The sound-server check runs on a pool and answers
 * through the main executor.
 */
#include "Kestrova/app/app_recording.h"

#include "Kestrova/kit/main_executor.h"
#include "Kestrova/recording/capture/pulse_audio_capture.h"
#include "Kestrova/recording/capture/x11_connection.h"
#include "Kestrova/recording/capture/x11_shareable_content.h"
#include "Kestrova/recording/chooser/recording_area_view.h"
#include "Kestrova/recording/chooser/recording_source_picker.h"
#include "Kestrova/recording/guide/recording_guide_texts.h"
#include "Kestrova/recording/monitors/linux_recording_system_events.h"
#include "Kestrova/recording/options/recording_options_parts.h"
#include "Kestrova/recording/options/recording_options_texts.h"
#include "Kestrova/recording/review/recording_review_parts.h"
#include "Kestrova/trim/trim_editor_request.h"

#include <QFile>
#include <QString>

namespace kestrova::app {

namespace {

// Passed to the session as its trashTake. Any failure to trash becomes the unsafeRecoveryDiscard
// error.
[[nodiscard]] std::expected<void, RecordingFailure> moveToTrash(const std::filesystem::path& path)
{
    if (QFile::moveToTrash(QString::fromStdString(path.string())))
        return {};
    return std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::unsafeRecoveryDiscard)));
}

// The display's frame on the desktop, as the capture numbers displays; none when it is gone.
std::optional<QRect> x11DisplayFrame(std::uint32_t displayID)
{
    // Opens a fresh X connection and reloads the display list on every call. Each failure step
    // returns nullopt.
    auto connection = X11Connection::open();
    if (!connection)
        return std::nullopt;
    auto content = loadX11ShareableContent(**connection);
    if (!content)
        return std::nullopt;
    const X11Display* display = content->display(displayID);
    if (!display)
        return std::nullopt;
    return QRect(display->frame.x, display->frame.y, display->frame.width, display->frame.height);
}

// On Wayland the shared screen's display is the desktop's, not one the X server (Xwayland)
// numbers: its end arrives as the end of the desktop's sharing, never as an X display change.
class WaylandRecordingSystemEvents final : public RecordingSystemEvents {
public:
    // Wraps the generic Linux watchers and forwards sleep, process-exit and microphone watches
    // unchanged.
    explicit WaylandRecordingSystemEvents(std::unique_ptr<RecordingSystemEvents> events) : m_events(std::move(events)) {}
    Handle watchSleep(std::function<void()> willSleep) override { return m_events->watchSleep(std::move(willSleep)); }
    Handle watchProcessExit(pid_t pid, std::function<void(pid_t)> exited) override
    {
        return m_events->watchProcessExit(pid, std::move(exited));
    }
    Handle watchMicrophoneRemoval(std::function<void(const std::string&)> removed) override
    {
        return m_events->watchMicrophoneRemoval(std::move(removed));
    }
    // Returns a null handle and never calls the callback, so the session gets no display-change
    // events on Wayland.
    Handle watchDisplays(std::function<void(const std::vector<std::uint32_t>&)>) override { return nullptr; }

private:
    std::unique_ptr<RecordingSystemEvents> m_events;
};

std::shared_ptr<RecordingSystemEvents> recordingSystemEvents(RecordingDisplayServer server)
{
    // Only Wayland gets the wrapper; every other display server uses the Linux watchers directly.
    auto events = makeLinuxRecordingSystemEvents();
    if (server == RecordingDisplayServer::wayland)
        return std::make_shared<WaylandRecordingSystemEvents>(std::move(events));
    return events;
}

} // namespace

AppRecording::AppRecording(AppRecordingServices services)
    : m_services(std::move(services)),
      m_backend(makeRecordingCaptureBackend(m_services.folders, m_services.tools.ffmpeg)),
      m_events(recordingSystemEvents(m_backend->displayServer())),
      m_session(RecordingSession::makeDefault(RecordingSessionServices{
          .preferences = m_services.store,
          .folders = m_services.folders,
          .tools = m_services.tools,
          .postToMain = [executor = m_services.executor](std::function<void()> fn) { executor->post(std::move(fn)); },
          .systemEvents = m_events,
          .trashTake = moveToTrash,
          .captureBackend = m_backend})),
      // The recording folder's and recovery's panels open over the controls panel.
      m_folderChooser(std::make_unique<QtFolderChooser>(*m_services.presenter,
                                                        [this]() -> QWidget* {
                                                            // Reads m_controller when called, not when built. It
                                                            // is null until the constructor body creates it, and
                                                            // the chooser then has no parent panel.
                                                            return m_controller ? m_controller->panel() : nullptr;
                                                        })),
      m_revealer(makeRecordingFileRevealer(m_services.alerts))
{
    m_preview.setPreferences(m_services.preferences);
    // Built last because its services capture this and point at the session, preview, clipboard,
    // chooser and revealer created above.
    m_controller = std::make_unique<RecordingPanelController>(panelServices());
}

AppRecording::~AppRecording()
{
    // The controller is released first, explicitly, while the members its services point into
    // still exist.
    m_controller.reset();
}

RecordingPanelServices AppRecording::panelServices()
{
    RecordingToolbarParts parts;
    // The builders run at the first show(), when the controller exists.
    parts.sourcePicker = recordingSourcePickerPart(RecordingSourcePicker::Services{
        .session = m_session.get(),
        .preferences = m_services.preferences,
        .presenter = m_services.presenter,
        .restoreFloatingLevel = [this] { m_controller->restoreFloatingLevel(); },
        .openAreaSelector = [this](const RecordingTarget& target) { m_controller->openAreaSelector(target, *m_session); },
        .chooser = {.session = m_session.get(),
                    .preferences = m_services.preferences,
                    .sourceDescription = [backend = m_backend](RecordingMode mode) -> std::optional<std::string> {
                        // The backend's line is copied into an owned string, or nothing when the
                        // backend has none for the mode.
                        const auto line = backend->sourceDescription(mode);
                        return line ? std::optional(std::string(*line)) : std::nullopt;
                    }}});
    addRecordingOptionsParts(parts, RecordingOptionsServices{
                                        .session = m_session.get(),
                                        .preferences = m_services.preferences,
                                        .folders = m_services.folders,
                                        .folderChooser = m_folderChooser.get(),
                                        .presenter = m_services.presenter,
                                        .clipboard = &m_clipboard,
                                        .guideText = [] { return std::string(kRecordingGuideText); },
                                        .openSettings = m_services.openRecordingSettings,
                                        .lowerForSystemPermission = [this] { m_controller->lowerForSystemPermission(); },
                                        .checkSound = [this](std::function<void(std::optional<std::string>)> answer) {
                                            checkSoundServer(std::move(answer));
                                        },
                                    });
    addRecordingReviewParts(parts, RecordingReviewPartServices{
                                       .preferences = m_services.preferences,
                                       .preview = &m_preview,
                                       .revealer = m_revealer.get(),
                                       .clipboard = &m_clipboard,
                                       .panelScreen = [this]() -> const QScreen* {
                                           auto* panel = m_controller ? m_controller->panel() : nullptr;
                                           return panel ? panel->screen() : nullptr;
                                       },
                                       .openMainWindow = m_services.showMainWindow,
                                       .trimRequest = &forQueueItem,
                                   });
    RecordingPanelServices services;
    services.preferences = m_services.preferences;
    services.executor = m_services.executor;
    services.parts = std::move(parts);
    // Always returns the queue given in the services, whatever the caller asks for.
    services.sharedQueueModel = [queue = m_services.queue] { return queue; };
    services.preview = &m_preview;
    // The session's own display list is used, because Wayland gives no position. A display of
    // 1920×1080 becomes QRect(0, 0, 1920, 1080), and an unknown id or missing content gives
    // nullopt.
    if (m_backend->displayServer() == RecordingDisplayServer::wayland) {
        // The shared screen as the desktop described it; a Wayland desktop gives no position.
        services.displayFrame = [this](std::uint32_t displayID) -> std::optional<QRect> {
            const auto& content = m_session->state().content;
            if (!content)
                return std::nullopt;
            for (const RecordingDisplayInfo& display : content->displays)
                if (display.displayID == displayID)
                    return QRect(0, 0, int(display.frame.width), int(display.frame.height));
            return std::nullopt;
        };
    } else {
        // On X11 the frame is looked up live with a new connection on every call.
        services.displayFrame = x11DisplayFrame;
    }
    services.areaView = recordingAreaViewBuild(*m_services.preferences);
    services.mainWindow = m_services.mainWindow;
    return services;
}

void AppRecording::checkSoundServer(std::function<void(std::optional<std::string>)> answer)
{
    // Reaching the sound server may take a moment; the answer comes back on the GUI thread.
    m_soundChecks.start([executor = m_services.executor, answer = std::move(answer)] {
        // nullopt tells the caller sound is available. Failing to list PulseAudio microphones
        // gives the no-sound-server text instead.
        std::optional<std::string> unavailable;
        if (!listPulseMicrophones())
            unavailable = std::string(recording_options_texts::kNoSoundServer);
        // The answer is posted to the GUI thread through the executor, so the caller never
        // receives it on the pool thread.
        executor->post([answer, unavailable] { answer(unavailable); });
    });
}

void AppRecording::showPanel(QueueModel* model)
{
    m_controller->show(*m_session, model);
}

void AppRecording::showGuide()
{
    // The panel is shown first. The guide is only switched on while the session holds no
    // confirmation.
    showPanel();
    if (!m_session->state().confirmation)
        m_session->setShowingGuide(true);
}

void AppRecording::requestQuit(std::function<void(bool quit)> reply)
{
    // The session decides; reply(true) means quitting may go ahead.
    m_session->requestQuit(std::move(reply));
}

void AppRecording::settleForQuit(std::function<void()> done)
{
    // done is called by the session once it has settled for quitting.
    m_session->settleForQuit(std::move(done));
}

} // namespace kestrova::app
