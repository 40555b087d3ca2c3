/*
 * Derives an install root from where an executable sits and builds the fixed helper and
 * application paths beneath that root.
 */
#include "intake_handoff/install_root.h"

#include "presets_model/install_context.h"

namespace kestrova::handoff {

std::optional<std::filesystem::path> installRootOf(const std::filesystem::path& executablePath)
{
    // lexically_normal removes "." and ".." as text, without touching the filesystem. For example,
    // /opt/k/bin/./kestrova-app gives folder /opt/k/bin and root /opt/k, and
    // /opt/k/libexec/kestrova/kestrova-action also gives /opt/k.
    std::filesystem::path folder = executablePath.lexically_normal().parent_path();
    if (folder.filename() == "bin")
        return folder.parent_path();
    if (folder.filename() == "kestrova" && folder.parent_path().filename() == "libexec")
        return folder.parent_path().parent_path();
    return std::nullopt;
}

std::optional<std::filesystem::path> currentInstallRoot()
{
    auto self = presets::InstallContext::selfExecutablePath();
    // Without a known path of its own executable, there is no root.
    return self ? installRootOf(*self) : std::nullopt;
}

std::filesystem::path helpersFolder(const std::filesystem::path& root)
{
    return root / "libexec" / "kestrova";
}

std::filesystem::path actionHelperPath(const std::filesystem::path& root)
{
    return helpersFolder(root) / kActionHelperName;
}

std::filesystem::path applicationPath(const std::filesystem::path& root)
{
    return root / "bin" / "kestrova-app";
}

} // namespace kestrova::handoff
