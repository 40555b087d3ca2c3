// The installer's words: its refusals, the administrator run's outcomes, the root script's
// refusal and the block it adds to the shell profile.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::app::cli_installer_texts {

// After the product's name, when a file of the user's stands where the command would go.
inline constexpr std::string_view kMoveItAsideText = " won't replace it \u2014 move it aside first.";

inline constexpr std::string_view kAuthorizationCancelled = "Authorization was cancelled.";
inline constexpr std::string_view kAuthorizationFailed = "Authorization failed.";
// Printed by the root script on standard error; reaches the user as the failure's message.
inline constexpr std::string_view kUnsafeLocation =
    "The app or system CLI location is not safe for an administrator install. Use Install for this account instead.";

// The PATH block, each line ended by a line feed when written.
inline constexpr std::string_view kProfileMarkerLine = "# Added by Kestrova CLI installer";
inline constexpr std::string_view kProfileExportLine = "export PATH=\"$HOME/.local/bin:$PATH\"";

std::string sourceMissingText(std::string_view path);
std::string occupiedByFileText(std::string_view path);
std::string notOurSymlinkText(std::string_view destination);
std::string unsafeSystemSourceText();
// "<path>: <the system's text for the errno>"
std::string fileErrorText(std::string_view path, int code);

} // namespace kestrova::app::cli_installer_texts
