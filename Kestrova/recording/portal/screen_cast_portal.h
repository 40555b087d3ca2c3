// The desktop's ScreenCast portal (org.freedesktop.portal.ScreenCast) over the session bus: one
// screen-sharing session, from CreateSession through SelectSources and Start (where the desktop
// may ask the user) to OpenPipeWireRemote, closed when the object goes. Calls block; one thread
// at a time.
#pragma once

#include "Kestrova/recording/recording_error.h"
#include "kestrova_base/files/unique_fd.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace kestrova::app {

// Bits of the portal's AvailableSourceTypes and of a stream's source_type.
enum class PortalSourceType : std::uint32_t { monitor = 1, window = 2, virtualMonitor = 4 };
// Bits of the portal's AvailableCursorModes.
enum class PortalCursorMode : std::uint32_t { hidden = 1, embedded = 2, metadata = 4 };

struct ScreenCastStream {
    std::uint32_t nodeID = 0;    // the PipeWire node to connect to
    int x = 0;                   // position in the compositor's space, when the desktop tells
    int y = 0;
    int width = 0;               // logical size; 0 when the desktop does not tell
    int height = 0;
    PortalSourceType sourceType = PortalSourceType::monitor;
    bool operator==(const ScreenCastStream&) const = default;
};

class ScreenCastPortal {
public:
    struct Capabilities {
        std::uint32_t version = 0;
        std::uint32_t sourceTypes = 0; // PortalSourceType bits
        std::uint32_t cursorModes = 0; // PortalCursorMode bits
    };
    struct Selection {
        std::uint32_t sourceTypes = static_cast<std::uint32_t>(PortalSourceType::monitor);
        PortalCursorMode cursorMode = PortalCursorMode::embedded;
        // A token from an earlier session: the desktop may share the same source again without
        // asking. Empty: ask.
        std::string restoreToken;
        // How long the user may take in the desktop's dialog.
        double answerTimeoutSeconds = 300;
    };
    struct Started {
        std::vector<ScreenCastStream> streams;
        std::string restoreToken; // empty when the desktop keeps no permission
    };

    // Connects to the session bus (`busAddress`, or the session's) and reads what the portal
    // offers. Fails with the "needs an X11 session or screen-sharing support" text when no
    // ScreenCast portal answers.
    [[nodiscard]] static std::expected<std::unique_ptr<ScreenCastPortal>, RecordingFailure> connect(const std::string& busAddress = {});
    ~ScreenCastPortal();
    ScreenCastPortal(const ScreenCastPortal&) = delete;
    ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

    const Capabilities& capabilities() const { return m_capabilities; }

    // Creates the session, selects the sources and starts it. A refused or dismissed dialog
    // fails as userDeclined with the "Allow screen sharing" text, a request the desktop could
    // not carry out with the "screen sharing failed" text. Once per object.
    [[nodiscard]] std::expected<Started, RecordingFailure> start(const Selection& selection);
    // How a request's Response code ends the start: nullopt for 0 (success).
    static std::optional<RecordingFailure> responseFailure(std::uint32_t code);
    // A connection of our own to the started session's PipeWire streams.
    [[nodiscard]] std::expected<base::UniqueFd, RecordingFailure> openPipeWireRemote();

    // Whether the portal's persistent sessions are there (version 4 and later).
    bool keepsPermission() const { return m_capabilities.version >= 4; }

    // The cursor mode to ask for: drawn by us from metadata where offered, else drawn into the
    // frames by the desktop, or hidden.
    static PortalCursorMode cursorModeFor(std::uint32_t available, bool showsCursor);

    // One request's parsed answer.
    struct Response;

private:
    ScreenCastPortal() = default;
    [[nodiscard]] std::expected<Response, RecordingFailure> request(const char* method, const std::string& sessionPath,
                                                      bool withParentWindow, double timeoutSeconds,
                                                      const std::vector<std::pair<std::string, std::uint32_t>>& numbers,
                                                      const std::vector<std::pair<std::string, std::string>>& texts);
    std::string nextToken();

    sd_bus* m_bus = nullptr;
    std::string m_sender; // our unique name as the portal spells it in request paths
    Capabilities m_capabilities;
    std::string m_sessionPath;
    unsigned m_tokens = 0;
};

} // namespace kestrova::app
