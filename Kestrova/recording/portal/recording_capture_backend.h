// Which screen-capture layer this session records with, picked once at start from the session
// type: the X11 layer on an X11 session, the desktop's screen-sharing portal on a Wayland one,
// neither without both. Owns the Wayland screen-sharing grant between takes. Its calls block
// (the desktop's dialog, the X server); any thread, serialised.
#pragma once

#include "Kestrova/recording/capture/recording_capture.h"
#include "Kestrova/recording/portal/portal_screen_share.h"
#include "Kestrova/recording/recording_session.h"
#include "kestrova_base/files/user_folders.h"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace kestrova::app {

enum class RecordingDisplayServer { x11, wayland, none };

// XDG_SESSION_TYPE first ("wayland", "x11"), then WAYLAND_DISPLAY, then DISPLAY. A Wayland
// session with Xwayland is Wayland: X11 capture would see only the Xwayland windows there.
RecordingDisplayServer detectRecordingDisplayServer(const base::EnvironmentMap& environment);

class RecordingCaptureBackend {
public:
    struct Options {
        base::EnvironmentMap environment; // read for the session type
        std::filesystem::path ffmpeg;         // the helpers folder's ffmpeg
        std::string pulseServer;              // empty: the session's
        std::string busAddress;               // empty: the session bus
        std::filesystem::path restoreTokenFile;
        const base::Logger* logger = nullptr;
    };

    explicit RecordingCaptureBackend(Options options);

    RecordingDisplayServer displayServer() const { return m_server; }
    // granted where a layer can record: an X display, or a screen-sharing portal that answers.
    RecordingScreenAccess screenAccess();
    // What the chooser offers. On Wayland this asks the desktop for a screen or window, in its
    // own dialog unless a kept grant lets it share the same one again.
    [[nodiscard]] std::expected<RecordingShareableContent, RecordingFailure> loadShareableContent(bool showsCursor);
    // One segment's capture. On Wayland it records from the grant of the last load, asking the
    // desktop again (or restoring the kept grant) when there is none.
    [[nodiscard]] std::expected<std::unique_ptr<RecordingCaptureControlling>, RecordingFailure> makeCapture(const RecordingCaptureRequest& request);
    // The chooser's description line for a mode where this layer records differently from the
    // chooser's own; none on X11.
    std::optional<std::string_view> sourceDescription(RecordingMode mode) const;

private:
    PortalScreenShare::Options shareOptions(bool showsCursor) const;

    Options m_options;
    RecordingDisplayServer m_server;
    std::mutex m_mutex;
    std::shared_ptr<PortalScreenShare> m_share;
};

// The application's layer: the process's session type, the kept grant in the user's data folder.
std::shared_ptr<RecordingCaptureBackend> makeRecordingCaptureBackend(const base::UserFolders& folders,
                                                                     const std::filesystem::path& ffmpeg);

} // namespace kestrova::app
