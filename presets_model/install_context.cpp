/*
 * Classifies an executable path into an install location, and finds the running process's
 * executable through the /proc/self/exe link. current pairs a role with classify's result, and
 * selfExecutablePath hands the raw link text to executablePathFromLink, which strips the kernel's
 * deletion marker. The two text functions give fixed names for a location and a role.
 */
#include "presets_model/install_context.h"

#include <unistd.h>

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
    // This test must come before the "/usr/" test, which would also match and turn
    // "/usr/local/bin/x" into applications.
    if (startsWith(path, "/usr/local/"))
        return InstallLocation::shared;
    if (startsWith(path, "/usr/") || startsWith(path, "/opt/kestrova/"))
        return InstallLocation::applications;
    // For example, "/home/u/bin/kestrova-app" and "/srv/libexec/kestrova/tool" both give
    // otherBundle.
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
    // NOTE: the link's own text, not realpath: resolving fails for a replaced executable.
    char target[PATH_MAX];
    // readlink writes no terminating NUL, so the returned length bounds the text; a result filling
    // the whole buffer may be truncated and is rejected.
    ssize_t length = ::readlink("/proc/self/exe", target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
        return std::nullopt;
    return executablePathFromLink(std::string_view(target, static_cast<std::size_t>(length)));
}

std::optional<std::string> InstallContext::executablePathFromLink(std::string_view linkText)
{
    constexpr std::string_view kDeleted = " (deleted)";
    // Only one trailing " (deleted)" is removed; text that is exactly " (deleted)" becomes empty
    // and yields nullopt.
    if (linkText.ends_with(kDeleted))
        linkText.remove_suffix(kDeleted.size());
    if (linkText.empty())
        return std::nullopt;
    return std::string(linkText);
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
    // Reached only for a value outside the four enumerators.
    return "development";
}

std::string_view installRoleText(InstallContext::Role role)
{
    return role == InstallContext::Role::cli ? "cli" : "gui";
}

} // namespace kestrova::presets
