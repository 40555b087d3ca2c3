/*
 * Predicts, before Qt starts, whether Qt would pick its xcb platform plugin and then find no X
 * server. It follows Qt's choice from the command line, the environment and the installed plugins.
 * An explicit platform request decides alone. Without one, a Wayland session that has a Wayland
 * plugin installed is left to Qt. Only when xcb is the likely choice is the display probed, with a
 * real connection.
 */
#include "Kestrova/app/x11_display_check.h"

#include <xcb/xcb.h>

#include <optional>
#include <system_error>

namespace kestrova::app {

namespace {

// The value after `option` ("-platform" or "--platform"); nullopt when it is not given.
std::optional<std::string> optionValue(const std::vector<std::string>& arguments, std::string_view option)
{
    // The loop stops one short of the end because an option needs a following value, so a trailing
    // "-platform" counts as not given. The second test also accepts the double-dash form.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == option || arguments[i] == "-" + std::string(option))
            return arguments[i + 1];
    return std::nullopt;
}

std::string variable(const base::EnvironmentMap& environment, const std::string& key)
{
    // A missing variable and an empty one look the same to the callers.
    auto found = environment.find(key);
    return found == environment.end() ? std::string() : found->second;
}

// Qt tries Wayland first on a Wayland desktop when its Wayland plugin is installed.
bool qtMayPreferWayland(const base::EnvironmentMap& environment, const std::filesystem::path& platformPlugins)
{
    // Either variable alone marks a Wayland session.
    if (variable(environment, "WAYLAND_DISPLAY").empty() && variable(environment, "XDG_SESSION_TYPE") != "wayland")
        return false;
    std::error_code error;
    // The error_code overloads make a missing or unreadable plugin folder end the scan with false
    // instead of throwing.
    for (std::filesystem::directory_iterator it(platformPlugins, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with("libqwayland"))
            return true;
    return false;
}

bool xDisplayAnswers(const std::string& display)
{
    if (display.empty())
        return false;
    // xcb_connect returns a connection object even when it fails. That object still has to go
    // through xcb_disconnect, and xcb_connection_has_error is nonzero for it.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

} // namespace

bool lacksX11Display(const std::vector<std::string>& arguments, const base::EnvironmentMap& environment,
                     const std::filesystem::path& platformPlugins)
{
    // -platform takes precedence over QT_QPA_PLATFORM.
    std::string requested = optionValue(arguments, "-platform").value_or(variable(environment, "QT_QPA_PLATFORM"));
    if (!requested.empty()) {
        // "name:options;next": only the first choice matters here.
        const std::string first = requested.substr(0, requested.find_first_of(":;"));
        if (first != "xcb")
            return false;
    } else if (qtMayPreferWayland(environment, platformPlugins)) {
        return false;
    }
    const std::string display = optionValue(arguments, "-display").value_or(variable(environment, "DISPLAY"));
    // An empty display counts as not answering, so the answer is true.
    return !xDisplayAnswers(display);
}

} // namespace kestrova::app
