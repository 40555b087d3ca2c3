// The update feed's document {"version","build","page"}, how a release compares with the
// running one, and when the feed may be used at all.
#pragma once

#include "Kestrova/shell/update_backend.h"

#include "presets_model/install_context.h"

#include <QString>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

inline constexpr std::size_t kMaxUpdateFeedBytes = 65536;

// Error codes of the "UpdateFeed" domain; logged as numbers, never renumbered.
enum class UpdateFeedErrorCode : long {
    responseTooLarge = 1,
    notJSONObject = 2,
    invalidVersion = 3,
    invalidPage = 4,
    invalidBuild = 5,
};
inline constexpr std::string_view kUpdateFeedErrorDomain = "UpdateFeed";

UpdateError updateFeedError(UpdateFeedErrorCode code);

// A whole response body; the version is dotted decimal, the page an https URL with a host.
[[nodiscard]] std::expected<UpdateItem, UpdateError> parseUpdateFeed(std::string_view body);

// "1.2.10" → {1, 2, 10}; absent unless 1 to 8 dot-separated runs of 1 to 9 ASCII digits.
std::optional<std::vector<std::uint32_t>> parseDottedVersion(std::string_view text);

// True when the offered version is higher ("1.2" equals "1.2.0"). Builds are not compared: the
// alert names versions only. A running version that is not dotted decimal ("dev") is never older.
bool isNewerRelease(const UpdateItem& offered, std::string_view currentVersion);

// The feed is used only when its build-time URL is https, the bundle is this product's and
// the install is not the system package's (which its package manager updates).
bool updateFeedShouldStart(std::string_view feedUrl, bool bundleHasProductIdentifier,
                           presets::InstallContext::InstallLocation location);

// The alert that offers a newer release.
struct UpdateAvailableAlert {
    QString message;         // "Kestrova X is available (you have Y)."
    QString openButtonTitle; // "Open Download Page"
    QString laterButtonTitle; // "Not Now"
    QUrl page;
};
UpdateAvailableAlert updateAvailableAlert(const UpdateItem& offered, std::string_view currentVersion);

class Alerts;

// "Open Download Page": hands an https page to the desktop without waiting; anything else is
// refused (false). When no browser opened it, `alerts` (if given) shows the address to
// copy. GUI thread.
bool openUpdateDownloadPage(const QUrl& page, Alerts* alerts = nullptr);

} // namespace kestrova::app
