/*
 * Chooses a capture layer once from the process environment, then sends screen-access checks,
 * source loading and capture creation either to X11 or to the desktop's screen-sharing portal. On
 * X11 each call opens its own X connection and keeps nothing. On Wayland one PortalScreenShare
 * grant is kept in m_share under m_mutex: loadShareableContent replaces it, and makeCapture reuses
 * it or opens a new one. With no display server, loads and captures fail with the unsupported
 * message.
 */
#include "Kestrova/recording/portal/recording_capture_backend.h"

#include "Kestrova/recording/capture/x11_shareable_content.h"
#include "Kestrova/recording/portal/portal_recording_capture.h"
#include "Kestrova/recording/portal/portal_texts.h"
#include "Kestrova/recording/recording_texts.h"

namespace kestrova::app {

namespace {

// An unset variable and one set to the empty string both come back empty, and every caller treats
// empty as unset.
std::string variable(const base::EnvironmentMap& environment, const char* key)
{
    const auto found = environment.find(key);
    return found == environment.end() ? std::string() : found->second;
}

} // namespace

// A matching session type wins only if its display variable is also set. Example:
// XDG_SESSION_TYPE=wayland with WAYLAND_DISPLAY empty and DISPLAY=:0 fails the first check and the
// third, and ends as x11. With no session type and both variables set, the result is wayland.
RecordingDisplayServer detectRecordingDisplayServer(const base::EnvironmentMap& environment)
{
    const std::string type = variable(environment, "XDG_SESSION_TYPE");
    const bool wayland = !variable(environment, "WAYLAND_DISPLAY").empty();
    const bool x11 = !variable(environment, "DISPLAY").empty();
    if (type == "wayland" && wayland) return RecordingDisplayServer::wayland;
    if (type == "x11" && x11) return RecordingDisplayServer::x11;
    if (wayland) return RecordingDisplayServer::wayland;
    if (x11) return RecordingDisplayServer::x11;
    return RecordingDisplayServer::none;
}

// m_options is declared before m_server, so it is already moved in when detection reads its
// environment here.
RecordingCaptureBackend::RecordingCaptureBackend(Options options)
    : m_options(std::move(options)), m_server(detectRecordingDisplayServer(m_options.environment))
{
}

PortalScreenShare::Options RecordingCaptureBackend::shareOptions(bool showsCursor) const
{
    return {m_options.busAddress, m_options.restoreTokenFile, showsCursor};
}

// Both checks open a connection only to see that it works. Each result is a temporary that is
// released before the function returns.
RecordingScreenAccess RecordingCaptureBackend::screenAccess()
{
    switch (m_server) {
    case RecordingDisplayServer::x11:
        return X11Connection::open(variable(m_options.environment, "DISPLAY")) ? RecordingScreenAccess::granted
                                                                                : RecordingScreenAccess::unavailable;
    case RecordingDisplayServer::wayland:
        // Whether the user allows it is asked when the sources are loaded.
        return ScreenCastPortal::connect(m_options.busAddress) ? RecordingScreenAccess::granted
                                                               : RecordingScreenAccess::unavailable;
    case RecordingDisplayServer::none:
        break;
    }
    return RecordingScreenAccess::unavailable;
}

std::expected<RecordingShareableContent, RecordingFailure> RecordingCaptureBackend::loadShareableContent(bool showsCursor)
{
    // The grant is opened before the mutex is taken, so a long wait in the desktop's dialog does
    // not hold m_mutex. The old grant is dropped even when the new open fails, so a failed choice
    // leaves no grant and the next makeCapture asks again.
    if (m_server == RecordingDisplayServer::wayland) {
        // A new choice replaces the grant before it; the old session closes with it.
        auto share = PortalScreenShare::open(shareOptions(showsCursor));
        std::lock_guard lock(m_mutex);
        m_share.reset();
        if (!share) return std::unexpected(share.error());
        m_share = *share;
        return m_share->content();
    }
    if (m_server == RecordingDisplayServer::none)
        return std::unexpected(RecordingFailure(RecordingServiceError{RecordingServiceError::Kind::other,
                                                                      std::string(kScreenSharingUnsupportedMessage)}));
    auto connection = X11Connection::open(variable(m_options.environment, "DISPLAY"));
    if (!connection)
        return std::unexpected(RecordingFailure(RecordingServiceError{RecordingServiceError::Kind::other, connection.error()}));
    // Only IDs and frame sizes are passed on. The X11 integer sizes become doubles, and positions
    // are dropped.
    auto x11 = loadX11ShareableContent(**connection);
    if (!x11) return std::unexpected(RecordingFailure(RecordingServiceError{RecordingServiceError::Kind::other, x11.error()}));
    RecordingShareableContent content;
    for (const X11Display& display : x11->displays)
        content.displays.push_back({display.displayID, {double(display.frame.width), double(display.frame.height)}});
    for (const X11Window& window : x11->windows)
        content.windows.push_back({window.windowID, {double(window.frame.width), double(window.frame.height)}});
    return content;
}

std::expected<std::unique_ptr<RecordingCaptureControlling>, RecordingFailure>
RecordingCaptureBackend::makeCapture(const RecordingCaptureRequest& request)
{
    if (m_server == RecordingDisplayServer::x11) {
        RecordingCapture::Services services;
        services.ffmpeg = m_options.ffmpeg;
        services.displayName = variable(m_options.environment, "DISPLAY");
        services.pulseServer = m_options.pulseServer;
        services.logger = m_options.logger;
        auto made = RecordingCapture::make(request, services);
        if (!made) return std::unexpected(made.error());
        return std::unique_ptr<RecordingCaptureControlling>(std::move(*made));
    }
    if (m_server == RecordingDisplayServer::none)
        return std::unexpected(RecordingFailure(RecordingServiceError{RecordingServiceError::Kind::other,
                                                                      std::string(kScreenSharingUnsupportedMessage)}));
    PortalRecordingCapture::Services services;
    services.ffmpeg = m_options.ffmpeg;
    services.pulseServer = m_options.pulseServer;
    services.logger = m_options.logger;
    // Unlike the load, this holds the lock for the whole loop, including any
    // PortalScreenShare::open that may show the desktop's dialog.
    std::lock_guard lock(m_mutex);
    // A retry happens only when the grant existed before this call. Trace: a kept grant fails with
    // screenUnreachable at attempt 0, so it is reset; attempt 1 opens a fresh grant, and any
    // failure there is returned as is. A grant opened during this call is never retried.
    const bool hadShare = m_share != nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!m_share) {
            auto opened = PortalScreenShare::open(shareOptions(request.preferences.showsCursor));
            if (!opened) return std::unexpected(opened.error());
            m_share = *opened;
        }
        auto made = PortalRecordingCapture::make(request, m_share, services);
        if (made) return std::unique_ptr<RecordingCaptureControlling>(std::move(*made));
        // The desktop may have ended a kept grant meanwhile: ask for a new one, once.
        const auto* service = std::get_if<RecordingServiceError>(&made.error());
        const bool grantGone = service && service->kind == RecordingServiceError::Kind::screenUnreachable;
        if (!grantGone || !hadShare || attempt > 0) return std::unexpected(made.error());
        m_share.reset();
    }
    return std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::sourceUnavailable)));
}

std::optional<std::string_view> RecordingCaptureBackend::sourceDescription(RecordingMode mode) const
{
    // X11 records what the chooser itself shows, so only Wayland supplies texts.
    if (m_server != RecordingDisplayServer::wayland) return std::nullopt;
    switch (mode) {
    case RecordingMode::display:
        return portal_texts::kDisplayDescription;
    case RecordingMode::window:
        return portal_texts::kWindowDescription;
    case RecordingMode::app:
        return portal_texts::kAppDescription;
    case RecordingMode::area:
        return portal_texts::kAreaDescription;
    }
    return std::nullopt;
}

std::shared_ptr<RecordingCaptureBackend> makeRecordingCaptureBackend(const base::UserFolders& folders,
                                                                     const std::filesystem::path& ffmpeg)
{
    // busAddress and pulseServer stay empty, which picks the session's bus and sound server, and
    // logger stays null.
    RecordingCaptureBackend::Options options;
    options.environment = base::processEnvironment();
    options.ffmpeg = ffmpeg;
    options.restoreTokenFile = defaultRestoreTokenFile(folders);
    return std::make_shared<RecordingCaptureBackend>(std::move(options));
}

} // namespace kestrova::app
