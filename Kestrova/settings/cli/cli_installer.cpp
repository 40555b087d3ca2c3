/*
 * Creates the per-user install of the command-line tool from a fixed set of paths, then checks and
 * changes the disk through those paths. forAccount works out every path once. status reads the
 * item at the link path through cli_paths and compares resolved targets; install and uninstall act
 * on that status, so no call keeps state between runs. configureShellPath and
 * isShellPathConfigured share readProfile and holdsPathBlock, so both agree on what counts as a
 * PATH block. Failures come back as CLIFailure: an InstallError for the installer's own refusals,
 * or a CLIFileError holding the errno of a failed call and the path it failed on.
 */
#include "Kestrova/settings/cli/cli_installer.h"

#include "Kestrova/settings/cli/cli_installer_texts.h"
#include "Kestrova/settings/cli/cli_paths.h"

#include "converter_engine/tools.h"
#include "kestrova_base/files/make_folders.h"
#include "kestrova_base/files/regular_file_read.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/files/user_folders.h"
#include "kestrova_base/text/utf8_text.h"
#include "presets_model/product_identity.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kestrova::app {

namespace fs = std::filesystem;
namespace texts = cli_installer_texts;
using cli_paths::ItemAtPath;

namespace {

// A profile larger than this is not one a person keeps by hand.
constexpr std::size_t kProfileSizeLimit = 4 * 1024 * 1024;

// Pairs a failed call's errno with its path as the error side of a CLIResult or an expected.
std::unexpected<CLIFailure> fileFailure(const fs::path& path, int code)
{
    return std::unexpected(CLIFailure(CLIFileError{path.string(), code}));
}

std::unexpected<CLIFailure> installFailure(InstallError error)
{
    return std::unexpected(CLIFailure(std::move(error)));
}

// The password database's shell for the effective user comes first. SHELL from the environment is
// used only when the lookup fails, finds no entry or gives an empty shell. With neither, the
// result is empty, and shellProfileFor maps that to ~/.profile.
std::string loginShellOfThisAccount(const base::EnvironmentMap& environment)
{
    passwd entry{};
    passwd* found = nullptr;
    // 16384 bytes for the entry's strings; a lookup that needs more fails with ERANGE and falls
    // through to SHELL.
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell
        && found->pw_shell[0] != '\0')
        return found->pw_shell;
    if (auto shell = environment.find("SHELL"); shell != environment.end())
        return shell->second;
    return {};
}

// With flags 0, unlinkAt removes the directory entry itself, so a link is removed and not what it
// leads to.
[[nodiscard]] CLIResult removeLink(const fs::path& link)
{
    if (auto removed = base::unlinkAt(AT_FDCWD, link.string(), 0); !removed)
        return fileFailure(link, removed.error().code);
    return {};
}

// The profile's text: empty when there is none; an error when it cannot be read or is not UTF-8.
[[nodiscard]] std::expected<std::string, CLIFailure> readProfile(const fs::path& profile)
{
    // A missing profile is not an error: empty text tells configureShellPath to create the file.
    if (!cli_paths::fileExists(profile))
        return std::string();
    auto read = base::readRegularFile(AT_FDCWD, profile.string(), kProfileSizeLimit);
    // A system error keeps its own errno, tooLarge becomes EFBIG and any other refusal EINVAL. For
    // example, a 5 MiB profile is over the 4 MiB limit and is reported as its path with EFBIG's
    // text.
    if (!read) {
        int code = EINVAL;
        if (const auto* error = std::get_if<base::SysError>(&read.error()))
            code = error->code;
        else if (std::get<base::RegularFileRefusal>(read.error()) == base::RegularFileRefusal::tooLarge)
            code = EFBIG;
        return fileFailure(profile, code);
    }
    // Text that is not UTF-8 is reported with EILSEQ, so it is never appended to.
    if (!base::isValidUtf8(*read))
        return fileFailure(profile, EILSEQ);
    return std::move(*read);
}

// Either line alone counts, so a profile that kept the export but lost the marker does not get a
// second block.
bool holdsPathBlock(std::string_view contents)
{
    return contents.find(texts::kProfileMarkerLine) != std::string_view::npos
           || contents.find(texts::kProfileExportLine) != std::string_view::npos;
}

} // namespace

CLIInstaller CLIInstaller::current()
{
    // The environment is read once and serves both the home lookup and the shell fallback.
    const auto environment = base::processEnvironment();
    return forAccount(engine::Tools::runningBundleRoot(), base::UserFolders::from(environment).home,
                      loginShellOfThisAccount(environment));
}

CLIInstaller CLIInstaller::forAccount(const fs::path& bundleRoot, const fs::path& home, std::string_view loginShell)
{
    CLIInstaller installer;
    installer.commandName = std::string(presets::ProductIdentity::cliCommandName);
    // The source is resolved here, so status compares against the final file even when the bundle
    // is reached through links.
    installer.sourceURL = cli_paths::resolvedAsFarAsExists(bundleRoot / "libexec" / "kestrova" / installer.commandName);
    installer.targetDirectory = home / ".local" / "bin";
    installer.systemLinkPath = fs::path("/usr/local/bin") / installer.commandName;
    // Matches links into a copy of this product in any folder; uninstall uses it to decide whether
    // a stale link may be removed.
    installer.ownLinkSuffix = "/libexec/kestrova/" + installer.commandName;
    installer.expectedSystemSourcePath = fs::path("/usr/libexec/kestrova") / installer.commandName;
    // Fixed at construction: for bash, which profile files exist is checked now, not at each call.
    installer.shellProfileURL = shellProfileFor(home, loginShell);
    installer.homeDirectory = home;
    return installer;
}

CLILinkStatus CLIInstaller::status() const
{
    const ItemAtPath item = cli_paths::itemAt(linkPath());
    if (std::optional<CLILinkStatus> plain = cli_paths::statusUnlessALink(item))
        return *plain;
    // A relative text counts from the link's folder; chains of links are followed to their end.
    const fs::path target = targetDirectory / item.linkText;
    // Both sides are resolved, so a relative text such as ../../app/libexec/kestrova/kestrova and
    // an absolute text that reach the same file both count as installed. A link to any other file
    // is stale, and its text is kept as stored.
    if (cli_paths::resolvedAsFarAsExists(target) == cli_paths::resolvedAsFarAsExists(sourceURL))
        return CLILinkStatus::installed();
    return CLILinkStatus::stale(item.linkText);
}

CLIResult CLIInstaller::install() const
{
    // Checked first: with no tool there is nothing to link, whatever state the link is in.
    if (!cli_paths::fileExists(sourceURL))
        return installFailure(InstallError::sourceMissing(sourceURL.string()));
    const fs::path link = linkPath();
    const CLILinkStatus current = status();
    switch (current.kind) {
    case CLILinkStatus::Kind::installed:
        return {};
    case CLILinkStatus::Kind::blocked:
        return installFailure(InstallError::occupiedByFile(link.string()));
    case CLILinkStatus::Kind::notInstalled:
        // Only when nothing was found at the link path are ~/.local/bin and its parents made.
        if (auto made = base::makeFolders(targetDirectory); !made)
            return fileFailure(targetDirectory, made.error().code);
        break;
    // Unlike uninstall, a stale link is removed here whatever its text.
    case CLILinkStatus::Kind::stale:
        // The user was shown where it points before choosing Repair.
        if (auto removed = removeLink(link); !removed)
            return removed;
        break;
    }
    // Never replaces: whatever appeared since the check above makes this fail with EEXIST.
    if (::symlink(sourceURL.c_str(), link.c_str()) != 0)
        return fileFailure(link, errno);
    return {};
}

CLIResult CLIInstaller::uninstall() const
{
    const CLILinkStatus current = status();
    switch (current.kind) {
    case CLILinkStatus::Kind::notInstalled:
        return {};
    case CLILinkStatus::Kind::installed:
        return removeLink(linkPath());
    case CLILinkStatus::Kind::blocked:
        return installFailure(InstallError::occupiedByFile(linkPath().string()));
    case CLILinkStatus::Kind::stale:
        // A stale link is removed only when its text ends with ownLinkSuffix, for example a link
        // into another copy at /opt/x/libexec/kestrova/kestrova. Any other link is refused with
        // its text; an unreadable link fails the test and is refused as "unreadable".
        if (!isOwnLinkTarget(current.destination))
            return installFailure(InstallError::notOurSymlink(current.destination));
        return removeLink(linkPath());
    }
    // Reached only if kind holds a value outside the enum.
    return {};
}

CLIResult CLIInstaller::configureShellPath() const
{
    auto contents = readProfile(shellProfileURL);
    if (!contents)
        return std::unexpected(contents.error());
    if (holdsPathBlock(*contents))
        return {};
    std::string addition;
    // A last line without a line feed gets one first, so the marker starts its own line: "alias
    // ll=ls" is followed by "\n# Added…\nexport…\n".
    if (!contents->empty() && contents->back() != '\n')
        addition += '\n';
    addition.append(texts::kProfileMarkerLine).append("\n").append(texts::kProfileExportLine).append("\n");

    // Existing lines are never rewritten: an existing profile (or the file its link names) is
    // only appended to; a new one is created exclusively.
    const bool exists = cli_paths::fileExists(shellProfileURL);
    // When creating, O_EXCL with O_NOFOLLOW makes the open fail if a file or a link has appeared
    // at the path since the read, instead of writing through it.
    const int flags = exists ? O_WRONLY | O_APPEND : O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    // The 0666 mode only matters on creation and is narrowed by the process umask.
    auto file = base::openAt(AT_FDCWD, shellProfileURL.string(), flags, 0666);
    if (!file)
        return fileFailure(shellProfileURL, file.error().code);
    if (auto written = base::writeAll(file->get(), addition.data(), addition.size()); !written)
        return fileFailure(shellProfileURL, written.error().code);
    return {};
}

// An unreadable or non-UTF-8 profile counts here as not configured, while configureShellPath
// reports it.
bool CLIInstaller::isShellPathConfigured() const
{
    if (!cli_paths::fileExists(shellProfileURL))
        return false;
    auto contents = readProfile(shellProfileURL);
    return contents && holdsPathBlock(*contents);
}

bool CLIInstaller::isOwnLinkTarget(std::string_view linkText) const
{
    // An empty suffix would match every text, so it matches nothing.
    return !ownLinkSuffix.empty() && linkText.ends_with(ownLinkSuffix);
}

fs::path shellProfileFor(const fs::path& home, std::string_view loginShell)
{
    // Only the shell's file name counts, so /bin/zsh and /usr/local/bin/zsh both give .zprofile.
    const std::string shell = fs::path(loginShell).filename().string();
    if (shell == "zsh")
        return home / ".zprofile";
    if (shell == "bash") {
        // bash reads the first of these it finds and then stops.
        for (const char* name : {".bash_profile", ".bash_login"})
            if (cli_paths::fileExists(home / name))
                return home / name;
    }
    // Reached by any shell other than zsh or bash, and by bash when neither .bash_profile nor
    // .bash_login exists.
    return home / ".profile";
}

std::string shellQuoted(std::string_view text)
{
    // For example, it's becomes 'it'\''s': the quote closes, an escaped quote follows, and the
    // quote reopens.
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

} // namespace kestrova::app
