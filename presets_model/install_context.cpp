#include "presets_model/install_context.h"

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace kestrova::presets {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

} // namespace

InstallContext::InstallLocation InstallContext::classify(std::optional<std::string_view> executablePath)
{
    if (!executablePath)
        return InstallLocation::development;
    // Lexical only, like a standardised file URL: "." and ".." and doubled slashes go, links stay.
    std::string path = std::filesystem::path(*executablePath).lexically_normal().string();
    if (startsWith(path, "/usr/local/"))
        return InstallLocation::shared;
    if (startsWith(path, "/usr/") || startsWith(path, "/opt/kestrova/"))
        return InstallLocation::applications;
    if (path.ends_with("/bin/kestrova-app") || path.find("/libexec/kestrova/") != std::string::npos)
        return InstallLocation::otherBundle;
    return InstallLocation::development;
}

InstallContext InstallContext::current(Role role, std::optional<std::string_view> executablePath)
{
    return InstallContext{role, classify(executablePath)};
}

std::optional<std::string> InstallContext::selfExecutablePath()
{
    char resolved[PATH_MAX];
    if (!::realpath("/proc/self/exe", resolved))
        return std::nullopt;
    return std::string(resolved);
}

std::string_view installLocationText(InstallContext::InstallLocation location)
{
    switch (location) {
    case InstallContext::InstallLocation::applications:
        return "applications";
    case InstallContext::InstallLocation::shared:
        return "shared";
    case InstallContext::InstallLocation::otherBundle:
        return "otherBundle";
    case InstallContext::InstallLocation::development:
        return "development";
    }
    return "development";
}

std::string_view installRoleText(InstallContext::Role role)
{
    return role == InstallContext::Role::cli ? "cli" : "gui";
}

} // namespace kestrova::presets
