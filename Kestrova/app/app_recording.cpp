#include "Kestrova/app/app_recording.h"

#include "Kestrova/kit/main_executor.h"
#include "Kestrova/recording/capture/x11_connection.h"
#include "Kestrova/recording/capture/x11_shareable_content.h"
#include "Kestrova/recording/chooser/recording_area_view.h"
#include "Kestrova/recording/chooser/recording_source_picker.h"
#include "Kestrova/recording/guide/recording_guide_texts.h"
#include "Kestrova/recording/monitors/linux_recording_system_events.h"
#include "Kestrova/recording/options/recording_options_parts.h"
#include "Kestrova/recording/review/recording_review_parts.h"

#include <QFile>
#include <QString>

namespace kestrova::app {

namespace {

std::expected<void, RecordingFailure> moveToTrash(const std::filesystem::path& path)
{
    if (QFile::moveToTrash(QString::fromStdString(path.string())))
        return {};
    return std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::unsafeRecoveryDiscard)));
}

// The display's frame on the desktop, as the capture numbers displays; none when it is gone.
std::optional<QRect> x11DisplayFrame(std::uint32_t displayID)
{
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

} // namespace

void RecordingSessionAdapter::setExcludedWindowIDs(ExcludedWindowIDs provider)
{
    m_excluded = provider;
    m_session.setExcludedWindowIDs(std::move(provider));
}

std::set<std::uint32_t> RecordingSessionAdapter::currentExcludedWindowIDs() const
{
    return m_excluded ? m_excluded() : std::set<std::uint32_t>{};
}

AppRecording::AppRecording(AppRecordingServices services)
    : m_services(std::move(services)),
      m_events(makeLinuxRecordingSystemEvents()),
      m_session(RecordingSession::makeDefault(RecordingSessionServices{
          .preferences = m_services.store,
          .folders = m_services.folders,
          .tools = m_services.tools,
          .postToMain = [executor = m_services.executor](std::function<void()> fn) { executor->post(std::move(fn)); },
          .systemEvents = m_events,
          .trashTake = moveToTrash})),
      m_adapter(*m_session),
      // The recording folder's and recovery's panels open over the controls panel.
      m_folderChooser(std::make_unique<QtFolderChooser>(*m_services.presenter,
                                                        [this]() -> QWidget* {
                                                            return m_controller ? m_controller->panel() : nullptr;
                                                        })),
      m_revealer(makeRecordingFileRevealer())
{
    m_controller = std::make_unique<RecordingPanelController>(panelServices());
}

AppRecording::~AppRecording()
{
    m_controller.reset();
}

RecordingPanelServices AppRecording::panelServices()
{
    RecordingToolbarParts parts;
    // The builders run at the first show(), when the controller exists.
    parts.sourcePicker = recordingSourcePickerPart(RecordingSourcePicker::Services{
        .session = &m_adapter,
        .preferences = m_services.preferences,
        .presenter = m_services.presenter,
        .restoreFloatingLevel = [this] { m_controller->restoreFloatingLevel(); },
        .openAreaSelector = [this](const RecordingTarget& target) { m_controller->openAreaSelector(target, m_adapter); },
        .chooser = {.session = &m_adapter, .preferences = m_services.preferences}});
    addRecordingOptionsParts(parts, RecordingOptionsServices{
                                        .session = &m_adapter,
                                        .preferences = m_services.preferences,
                                        .folders = m_services.folders,
                                        .folderChooser = m_folderChooser.get(),
                                        .clipboard = &m_clipboard,
                                        .guideText = [] { return std::string(kRecordingGuideText); },
                                        .openSettings = m_services.openRecordingSettings,
                                        .lowerForSystemPermission = [this] { m_controller->lowerForSystemPermission(); },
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
                                   });
    RecordingPanelServices services;
    services.preferences = m_services.preferences;
    services.executor = m_services.executor;
    services.parts = std::move(parts);
    services.sharedQueueModel = [queue = m_services.queue] { return queue; };
    services.preview = &m_preview;
    services.displayFrame = x11DisplayFrame;
    services.areaView = recordingAreaViewBuild(*m_services.preferences);
    return services;
}

void AppRecording::showPanel(QueueModel* model)
{
    m_controller->show(m_adapter, model);
}

void AppRecording::showGuide()
{
    showPanel();
    if (!m_session->state().confirmation)
        m_session->setShowingGuide(true);
}

void AppRecording::requestQuit(std::function<void(bool quit)> reply)
{
    m_session->requestQuit(std::move(reply));
}

void AppRecording::settleForQuit(std::function<void()> done)
{
    m_session->settleForQuit(std::move(done));
}

} // namespace kestrova::app
