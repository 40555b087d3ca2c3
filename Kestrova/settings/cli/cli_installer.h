// Puts the command-line tool on the user's PATH without copying it: a link in ~/.local/bin to
// the tool of the running app plus a PATH block in the login shell's profile, or, for every
// account, a link in /usr/local/bin made by a root script after the administrator prompt.
// A plain value of fixed paths; every call reads the disk afresh, so the disk is the only
// record of what is installed. Never replaces a real file or folder, and removes only links
// that lead to this product's tool.
#pragma once

#include "Kestrova/settings/cli/administrator_run.h"
#include "Kestrova/settings/cli/cli_install_error.h"
#include "Kestrova/settings/cli/cli_install_status.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::app {

// Every call blocks briefly on the file system and may run on any thread; the all-users
// install waits for the administrator prompt and the script, so callers keep it off the GUI
// thread.
struct CLIInstaller {
    // The tool of the running app, every link along the path resolved.
    std::filesystem::path sourceURL;
    // <home>/.local/bin; the per-user link is targetDirectory / commandName.
    std::filesystem::path targetDirectory;
    std::filesystem::path systemLinkPath = "/usr/local/bin/kestrova";
    std::string commandName = "kestrova";
    // A link whose text ends so leads into some copy of this product.
    std::string ownLinkSuffix = "/libexec/kestrova/kestrova";
    // The system package's tool: the only source an all-users link may point at.
    std::filesystem::path expectedSystemSourcePath = "/usr/libexec/kestrova/kestrova";
    // The profile the login shell reads (see shellProfileFor).
    std::filesystem::path shellProfileURL;
    std::filesystem::path homeDirectory;

    // The running app's tool, the account's home (HOME when absolute, else the password
    // database's) and the login shell's profile.
    static CLIInstaller current();
    // The same for a given install root (its libexec/kestrova holds the tool), home and shell.
    static CLIInstaller forAccount(const std::filesystem::path& bundleRoot, const std::filesystem::path& home,
                                   std::string_view loginShell);

    std::filesystem::path linkPath() const { return targetDirectory / commandName; }

    // The per-user link; never fails.
    CLILinkStatus status() const;
    // Creates or re-points the per-user link; an installed link is left as it is.
    [[nodiscard]] CLIResult install() const;
    // Removes the per-user link when it is this product's; the folder and the profile stay.
    [[nodiscard]] CLIResult uninstall() const;
    // Appends the PATH block to the profile unless it already holds it. A profile that is not
    // UTF-8 text is left untouched and reported.
    [[nodiscard]] CLIResult configureShellPath() const;
    bool isShellPathConfigured() const;
    // Plain suffix test of a link's text; nothing is resolved.
    bool isOwnLinkTarget(std::string_view linkText) const;

    // The all-users link: taken as it stands, a link into any copy of the product counts.
    CLILinkStatus systemStatus() const;
    // Refuses (without any prompt) unless the running app is the system package's copy and
    // the link path is free or ours; then runs the script as root.
    [[nodiscard]] CLIResult installForAllUsers(const AdministratorRun& run = {}) const;
    // One line for /bin/sh: checks every folder from / to the tool and to the link's folder
    // (root-owned, no group or other write bit, no ACL, not a link), makes missing folders of
    // the link's folder 755, checks the link path again and makes the link. Every path is
    // quoted for the shell; anything it cannot vouch for gives "exit 1".
    std::string allUsersInstallScript() const;
};

// The profile a login shell reads first in `home`: zsh ~/.zprofile; bash ~/.bash_profile or
// ~/.bash_login when present, else ~/.profile; any other shell ~/.profile.
std::filesystem::path shellProfileFor(const std::filesystem::path& home, std::string_view loginShell);

// The text single-quoted for the shell: every ' becomes '\''.
std::string shellQuoted(std::string_view text);

} // namespace kestrova::app
