// One screen-sharing grant of the desktop: the portal session with the screen or window the
// user shared, kept while takes record from it (every segment opens its own PipeWire
// connection to it), and the restore token that lets the next grant skip the desktop's
// question. Any thread; its calls block and are serialised.
#pragma once

#include "Kestrova/recording/portal/screen_cast_portal.h"
#include "Kestrova/recording/recording_shareable_content.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrova::base {
struct UserFolders;
}

namespace kestrova::app {

class PortalScreenShare {
public:
    struct Options {
        std::string busAddress;                 // empty: the session bus
        std::filesystem::path restoreTokenFile; // empty: no token kept
        bool showsCursor = true;
    };

    // Asks the desktop for a screen or window (its own dialog, unless a kept token lets it share
    // the same source again) and keeps the new token.
    [[nodiscard]] static std::expected<std::shared_ptr<PortalScreenShare>, RecordingFailure> open(const Options& options);

    // What the chooser offers: the shared screen as display 1, or the shared window as window 1.
    RecordingShareableContent content() const;
    // The stream behind a display (`displayID`) or window (`windowID`) number of content().
    std::optional<ScreenCastStream> stream(RecordingMode mode, std::uint32_t number) const;
    // The cursor the stream carries: as metadata (ours to draw), drawn in, or none.
    PortalCursorMode cursorMode() const { return m_cursorMode; }
    [[nodiscard]] std::expected<base::UniqueFd, RecordingFailure> openPipeWireRemote();

private:
    PortalScreenShare() = default;

    std::mutex m_mutex;
    std::unique_ptr<ScreenCastPortal> m_portal;
    std::vector<ScreenCastStream> m_streams;
    PortalCursorMode m_cursorMode = PortalCursorMode::embedded;
};

// <data>/kestrova/screen-sharing.token: where the desktop's restore token is kept.
std::filesystem::path defaultRestoreTokenFile(const base::UserFolders& folders);
// The kept token, or empty when there is none or it is not a plain token.
std::string readRestoreToken(const std::filesystem::path& file);
// Keeps the token (0600, written whole); an empty token removes the file.
void keepRestoreToken(const std::filesystem::path& file, const std::string& token);

} // namespace kestrova::app
