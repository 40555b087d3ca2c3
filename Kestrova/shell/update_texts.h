// The words of update checks: the menu command and the offer of a newer version. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::app {

inline constexpr std::string_view kCheckForUpdatesTitle = "Check for Updates\u2026";
inline constexpr std::string_view kNoUpdateFeedText = "Not available: this build has no update feed to check";

// "Kestrova 1.3 is available (you have 1.2)."
inline std::string updateAvailableText(std::string_view product, std::string_view offered, std::string_view current)
{
    return std::string(product) + " " + std::string(offered) + " is available (you have " + std::string(current) +
           ").";
}
inline constexpr std::string_view kOpenDownloadPageTitle = "Open Download Page";
inline constexpr std::string_view kNotNowTitle = "Not Now";

// "The update feed answered with HTTP status N."
inline std::string updateFeedStatusText(long status)
{
    return "The update feed answered with HTTP status " + std::to_string(status) + ".";
}

// Why the update feed's answer was refused.
inline constexpr std::string_view kUpdateFeedTooLargeText = "The update feed's response is larger than 65536 bytes.";
inline constexpr std::string_view kUpdateFeedNotObjectText = "The update feed's response is not a JSON object.";
inline constexpr std::string_view kUpdateFeedNoVersionText = "The update feed names no valid version.";
inline constexpr std::string_view kUpdateFeedNoPageText = "The update feed names no https download page.";
inline constexpr std::string_view kUpdateFeedBadBuildText = "The update feed's build is not valid.";

} // namespace kestrova::app
