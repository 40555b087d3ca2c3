// Reading what lies at a link path and comparing paths, shared by the per-user and the
// all-users side of the installer.
#pragma once

#include "Kestrova/settings/cli/cli_install_status.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::app::cli_paths {

struct ItemAtPath {
    enum class Kind { nothing, notALink, link, unreadableLink };
    Kind kind = Kind::nothing;
    std::string linkText; // `link` only, exactly as stored
};

// The item itself, a final link not followed; "nothing" when its attributes cannot be read.
ItemAtPath itemAt(const std::filesystem::path& path);

// The link's status when the item is not a readable link; none when its target must be judged.
std::optional<CLILinkStatus> statusUnlessALink(const ItemAtPath& item);

// Whether something exists there, links followed.
bool fileExists(const std::filesystem::path& path);

// "." and ".." removed, no trailing separator; nothing on disk is read.
std::filesystem::path standardised(const std::filesystem::path& path);

// Every link along the path resolved as far as the path exists, then standardised.
std::filesystem::path resolvedAsFarAsExists(const std::filesystem::path& path);

} // namespace kestrova::app::cli_paths
