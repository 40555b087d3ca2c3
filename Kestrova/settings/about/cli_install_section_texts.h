// The words of the command-line tool section of Settings ▸ About.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::app::cli_install_section_texts {

inline constexpr std::string_view kSectionTitle = "Command-line tool";
inline constexpr std::string_view kInstall = "Install";
inline constexpr std::string_view kUninstall = "Uninstall";
inline constexpr std::string_view kRepair = "Repair";
inline constexpr std::string_view kInstallForAllUsers = "Install for all users\u2026";
inline constexpr std::string_view kAddToTerminalPath = "Add to Terminal PATH";

// These confirmations appear after an action succeeds. There is one per action button above, in
// the same order.
inline constexpr std::string_view kInstalledConfirmation = "Installed";
inline constexpr std::string_view kUninstalledConfirmation = "Uninstalled";
inline constexpr std::string_view kRepairedConfirmation = "Repaired";
inline constexpr std::string_view kInstalledForAllUsersConfirmation = "Installed for all users";
inline constexpr std::string_view kShellConfiguredConfirmation = "Terminal PATH configured";

// `profile` as the user knows it ("~/.profile").
std::string notInstalledSentence(std::string_view command, std::string_view profile);
// `command` is the bare command name. The sentences place it directly after "~/.local/bin/", with
// no slash added, or between fixed words.
std::string installedSentence(std::string_view command);
std::string staleSentence(std::string_view command, std::string_view destination);
std::string blockedSentence(std::string_view command);
// `systemLinkPath` appears verbatim in the help text, so the caller decides how the path is
// spelled.
std::string allUsersHelp(std::string_view systemLinkPath);
std::string pathHint(std::string_view profile);

} // namespace kestrova::app::cli_install_section_texts
