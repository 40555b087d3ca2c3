/*
 * Holds a portal screen-cast session and the token that lets the desktop reuse a grant. open
 * connects to the portal, asks for monitors and windows as far as the portal offers them, passes
 * any kept token, and starts the session. It stores the new token only when the portal keeps the
 * permission. The share then numbers its streams by kind for the chooser and finds them again by
 * the same numbers. openPipeWireRemote is the one call that reaches the portal afterwards, and it
 * runs under the mutex.
 */
#include "Kestrova/recording/portal/portal_screen_share.h"

#include "kestrova_base/files/atomic_file.h"
#include "kestrova_base/files/user_folders.h"

#include <fstream>

namespace kestrova::app {

namespace {

constexpr std::size_t kLongestToken = 512;

// A token passes only if it has 1 to 512 characters, each printable ASCII other than space, so a
// file holding anything else is never sent to the portal.
bool isPlainToken(const std::string& token)
{
    if (token.empty() || token.size() > kLongestToken) return false;
    for (char c : token)
        if (c <= ' ' || c > '~') return false;
    return true;
}

} // namespace

std::filesystem::path defaultRestoreTokenFile(const base::UserFolders& folders)
{
    return folders.dataHome() / "kestrova" / "screen-sharing.token";
}

std::string readRestoreToken(const std::filesystem::path& file)
{
    if (file.empty()) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    // One byte more than the longest token is read, so an over-long file keeps 513 bytes and fails
    // the check instead of being cut down to a prefix that looks valid.
    std::string token(kLongestToken + 1, '\0');
    in.read(token.data(), static_cast<std::streamsize>(token.size()));
    token.resize(static_cast<std::size_t>(in.gcount()));
    while (!token.empty() && (token.back() == '\n' || token.back() == '\0')) token.pop_back();
    return isPlainToken(token) ? token : std::string();
}

void keepRestoreToken(const std::filesystem::path& file, const std::string& token)
{
    if (file.empty()) return;
    std::error_code ignored;
    // An empty or unusable token removes the kept file, so the next grant asks the desktop again.
    if (!isPlainToken(token)) {
        std::filesystem::remove(file, ignored);
        return;
    }
    std::filesystem::create_directories(file.parent_path(), ignored);
    // A lost token only means the desktop asks again.
    (void)base::writeFileAtomically(file, token + "\n");
}

std::expected<std::shared_ptr<PortalScreenShare>, RecordingFailure> PortalScreenShare::open(const Options& options)
{
    auto portal = ScreenCastPortal::connect(options.busAddress);
    if (!portal) return std::unexpected(portal.error());
    ScreenCastPortal::Selection selection;
    const std::uint32_t wanted =
        static_cast<std::uint32_t>(PortalSourceType::monitor) | static_cast<std::uint32_t>(PortalSourceType::window);
    // Only monitors and windows are asked for, and only those the portal supports; a portal
    // reporting neither is still asked for a monitor.
    selection.sourceTypes = (*portal)->capabilities().sourceTypes & wanted;
    if (selection.sourceTypes == 0) selection.sourceTypes = static_cast<std::uint32_t>(PortalSourceType::monitor);
    selection.cursorMode = ScreenCastPortal::cursorModeFor((*portal)->capabilities().cursorModes, options.showsCursor);
    selection.restoreToken = readRestoreToken(options.restoreTokenFile);
    auto started = (*portal)->start(selection);
    if (!started) return std::unexpected(started.error());
    // The token file is written only when the portal keeps permissions; otherwise an existing file
    // is left untouched.
    if ((*portal)->keepsPermission()) keepRestoreToken(options.restoreTokenFile, started->restoreToken);

    std::shared_ptr<PortalScreenShare> share(new PortalScreenShare());
    share->m_portal = std::move(*portal);
    share->m_streams = std::move(started->streams);
    share->m_cursorMode = selection.cursorMode;
    return share;
}

RecordingShareableContent PortalScreenShare::content() const
{
    RecordingShareableContent content;
    // Numbers start at 1 and count each kind on its own: streams window, monitor, window give
    // window 1, display 1 and window 2.
    std::uint32_t displays = 0, windows = 0;
    for (const ScreenCastStream& stream : m_streams) {
        const RecordingSize size{static_cast<double>(stream.width), static_cast<double>(stream.height)};
        if (stream.sourceType == PortalSourceType::window)
            content.windows.push_back({++windows, size});
        else
            content.displays.push_back({++displays, size});
    }
    return content;
}

std::optional<ScreenCastStream> PortalScreenShare::stream(RecordingMode mode, std::uint32_t number) const
{
    const bool wantsWindow = mode == RecordingMode::window;
    // Counts only streams of the wanted kind in the same order as content(), so number 0, or one
    // past the count, finds nothing.
    std::uint32_t seen = 0;
    for (const ScreenCastStream& stream : m_streams) {
        if ((stream.sourceType == PortalSourceType::window) != wantsWindow) continue;
        if (++seen == number) return stream;
    }
    return std::nullopt;
}

std::expected<base::UniqueFd, RecordingFailure> PortalScreenShare::openPipeWireRemote()
{
    // The lock serialises calls into the portal session, since segments may open their remotes
    // from different threads.
    std::lock_guard lock(m_mutex);
    return m_portal->openPipeWireRemote();
}

} // namespace kestrova::app
