/*
 * Builds the status and help sentences of the command-line tool section by joining fixed wording
 * with the command name, the profile path, a link destination or the system link path passed in.
 * Each function returns a new std::string. The blocked sentence also splices in the product name
 * and the move-aside text shared with the installer's texts.
 */
#include "Kestrova/settings/about/cli_install_section_texts.h"

#include "Kestrova/settings/cli/cli_installer_texts.h"
#include "presets_model/product_identity.h"

namespace kestrova::app::cli_install_section_texts {

namespace {

// Appends the parts in order with no separator, so each caller writes its own spaces and
// punctuation into the literals. An empty list gives an empty string.
std::string join(std::initializer_list<std::string_view> parts)
{
    std::string out;
    for (std::string_view part : parts)
        out += part;
    return out;
}

} // namespace

std::string notInstalledSentence(std::string_view command, std::string_view profile)
{
    return join({"Puts the ", command, " command on your PATH by linking it into ~/.local/bin and updating ", profile,
                 " for future Terminal windows. No password needed."});
}

std::string installedSentence(std::string_view command)
{
    return join({"Installed at ~/.local/bin/", command, "."});
}

// `destination` is shown exactly as given: command "kv" with destination "/opt/old/kv" gives "A kv
// symlink exists in ~/.local/bin but points to /opt/old/kv. Repair re-points it at this app."
std::string staleSentence(std::string_view command, std::string_view destination)
{
    return join({"A ", command, " symlink exists in ~/.local/bin but points to ", destination,
                 ". Repair re-points it at this app."});
}

// No space is added between the product name and kMoveItAsideText, so any gap between them has to
// come from that text itself.
std::string blockedSentence(std::string_view command)
{
    return join({"A real file already exists at ~/.local/bin/", command, ". ", presets::ProductIdentity::productName,
                 cli_installer_texts::kMoveItAsideText});
}

std::string allUsersHelp(std::string_view systemLinkPath)
{
    return join({"Links ", systemLinkPath, " instead \u2014 asks for an administrator password via the standard system dialog."});
}

std::string pathHint(std::string_view profile)
{
    // The embedded newline puts the `source` command on a line of its own, so it can be copied as
    // one line.
    return join({"Future Terminal windows load ~/.local/bin from ", profile,
                 ". For a Terminal window that was already open, run:\nsource ", profile});
}

} // namespace kestrova::app::cli_install_section_texts
