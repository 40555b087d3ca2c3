// The all-users side of CLIInstaller: the link in /usr/local/bin and the root script that makes it.
#include "Kestrova/settings/cli/cli_installer.h"

#include "Kestrova/settings/cli/cli_installer_texts.h"
#include "Kestrova/settings/cli/cli_paths.h"

#include <optional>
#include <vector>

namespace kestrova::app {

namespace fs = std::filesystem;
using cli_paths::ItemAtPath;

namespace {

// A folder passes when it is a real folder (not a link) owned by root, with no group or other
// write bit and no ACL; `ls -ld` marks an ACL with "+" after the ten mode characters.
constexpr std::string_view kTrustFunction =
    "trust() { [ ! -L \"$1\" ] && [ -d \"$1\" ] || fail; [ \"$(/usr/bin/stat -c %u \"$1\")\" = 0 ] || fail; "
    "mode=$(/usr/bin/stat -c %a \"$1\"); [ $((0$mode & 022)) -eq 0 ] || fail; "
    "case \"$(/bin/ls -ld \"$1\")\" in ??????????+*) fail;; esac; }";
// The same for the tool: a root-owned executable regular file.
constexpr std::string_view kTrustFileFunction =
    "trust_file() { [ ! -L \"$1\" ] && [ -f \"$1\" ] && [ -x \"$1\" ] || fail; "
    "[ \"$(/usr/bin/stat -c %u \"$1\")\" = 0 ] || fail; "
    "mode=$(/usr/bin/stat -c %a \"$1\"); [ $((0$mode & 022)) -eq 0 ] || fail; "
    "case \"$(/bin/ls -ld \"$1\")\" in ??????????+*) fail;; esac; }";
constexpr std::string_view kRefusedScript = "exit 1";

// The folders from the first below "/" down to `folder` ("/usr", "/usr/local", …); nothing
// when the path is not absolute or has a "." or ".." part.
std::optional<std::vector<fs::path>> foldersDownTo(const fs::path& folder)
{
    std::vector<std::string> parts;
    for (const auto& part : folder)
        parts.push_back(part.string());
    if (parts.empty() || parts.front() != "/")
        return std::nullopt;
    std::vector<fs::path> folders;
    fs::path current = "/";
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "." || parts[i] == ".." || parts[i].empty())
            return std::nullopt;
        current /= parts[i];
        folders.push_back(current);
    }
    return folders;
}

std::string joined(const std::vector<std::string>& commands)
{
    std::string script;
    for (const auto& command : commands) {
        if (!script.empty())
            script += "; ";
        script += command;
    }
    return script;
}

} // namespace

CLILinkStatus CLIInstaller::systemStatus() const
{
    const ItemAtPath item = cli_paths::itemAt(systemLinkPath);
    if (std::optional<CLILinkStatus> plain = cli_paths::statusUnlessALink(item))
        return *plain;
    return isOwnLinkTarget(item.linkText) ? CLILinkStatus::installed() : CLILinkStatus::stale(item.linkText);
}

CLIResult CLIInstaller::installForAllUsers(const AdministratorRun& run) const
{
    if (!cli_paths::fileExists(sourceURL))
        return std::unexpected(CLIFailure(InstallError::sourceMissing(sourceURL.string())));
    if (cli_paths::standardised(sourceURL) != cli_paths::standardised(expectedSystemSourcePath))
        return std::unexpected(CLIFailure(InstallError::unsafeSystemSource()));
    const CLILinkStatus current = systemStatus();
    if (current.kind == CLILinkStatus::Kind::blocked)
        return std::unexpected(CLIFailure(InstallError::occupiedByFile(systemLinkPath.string())));
    if (current.kind == CLILinkStatus::Kind::stale)
        return std::unexpected(CLIFailure(InstallError::notOurSymlink(current.destination)));
    if (auto ran = runAsAdministrator(allUsersInstallScript(), run); !ran)
        return std::unexpected(CLIFailure(ran.error()));
    return {};
}

std::string CLIInstaller::allUsersInstallScript() const
{
    const fs::path source = cli_paths::standardised(sourceURL);
    const fs::path expected = cli_paths::standardised(expectedSystemSourcePath);
    // Taken as they stand: a "." or ".." must refuse, not be normalised away.
    const auto sourceFolders = foldersDownTo(expectedSystemSourcePath.parent_path());
    const auto linkFolders = foldersDownTo(systemLinkPath.parent_path());
    if (source != expected || !sourceFolders || !linkFolders || systemLinkPath.filename().empty()
        || ownLinkSuffix.empty())
        return std::string(kRefusedScript);

    std::vector<std::string> commands{
        "set -eu",
        "fail() { echo " + shellQuoted(cli_installer_texts::kUnsafeLocation) + " >&2; exit 1; }",
        std::string(kTrustFunction),
        std::string(kTrustFileFunction),
        "trust /",
    };
    for (const auto& folder : *sourceFolders)
        commands.push_back("trust " + shellQuoted(folder.string()));
    commands.push_back("trust_file " + shellQuoted(expected.string()));
    for (const auto& folder : *linkFolders) {
        const std::string f = shellQuoted(folder.string());
        commands.push_back("if [ ! -e " + f + " ] && [ ! -L " + f + " ]; then /bin/mkdir -m 755 " + f + "; fi");
        commands.push_back("trust " + f);
    }
    const std::string link = shellQuoted(systemLinkPath.string());
    commands.push_back("if [ -L " + link + " ]; then case \"$(/usr/bin/readlink " + link + ")\" in *"
                       + shellQuoted(ownLinkSuffix) + ") ;; *) fail ;; esac; elif [ -e " + link + " ]; then fail; fi");
    commands.push_back("/bin/ln -sfn " + shellQuoted(source.string()) + " " + link);
    return joined(commands);
}

} // namespace kestrova::app
