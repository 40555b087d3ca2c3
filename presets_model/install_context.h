// Which program is running and where its executable is installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::presets {

// A pure value; computed on demand from any thread.
struct InstallContext {
    enum class Role { gui, cli };
    enum class InstallLocation { applications, shared, otherBundle, development };

    Role role = Role::gui;
    InstallLocation location = InstallLocation::development;

    bool operator==(const InstallContext&) const = default;

    // Where an executable lies, by text tests on its lexically normalised path, first match:
    // none → development; under "/usr/local/" → shared; under "/usr/" or "/opt/kestrova/" →
    // applications; ending "/bin/kestrova-app" or containing "/libexec/kestrova/" → otherBundle;
    // else development. Case-sensitive.
    static InstallLocation classify(std::optional<std::string_view> executablePath);

    // The context of a program whose executable is at the given path (absent: none known).
    static InstallContext current(Role role, std::optional<std::string_view> executablePath);
    // The running process's executable, from /proc/self/exe; nullopt when it cannot be read.
    // An executable replaced or removed since launch (an upgrade) still gives its path.
    static std::optional<std::string> selfExecutablePath();
    // The path in a /proc/<pid>/exe link's text: the kernel appends " (deleted)" once the
    // file is gone; an empty text has no path.
    static std::optional<std::string> executablePathFromLink(std::string_view linkText);
};

// "applications", "shared", "otherBundle", "development": the launch line's and the support
// report's text of a location.
std::string_view installLocationText(InstallContext::InstallLocation location);
std::string_view installRoleText(InstallContext::Role role);

} // namespace kestrova::presets
