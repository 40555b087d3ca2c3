/*
 * Finds a licence's row in kBundledLicenses by its enum value, and reads its text from the first
 * licence root holding a regular file of valid UTF-8 within the 1 MiB cap.
 */
#include "Kestrova/settings/about/bundled_license.h"

#include "kestrova_base/files/regular_file_read.h"
#include "kestrova_base/text/utf8_text.h"

#include <fcntl.h>

#include <algorithm>

namespace kestrova::app {

namespace {

constexpr std::size_t kMaximumLicenseSize = 1024 * 1024;

} // namespace

const BundledLicenseInfo& bundledLicenseInfo(BundledLicense license)
{
    // The find_if result is dereferenced without checking it, so every BundledLicense value needs
    // a row in kBundledLicenses.
    return *std::find_if(kBundledLicenses.begin(), kBundledLicenses.end(),
                         [license](const BundledLicenseInfo& info) { return info.license == license; });
}

std::vector<std::filesystem::path> licenseRoots()
{
    return {"/usr/share"};
}

std::optional<std::string> readLicenseText(std::string_view file, const std::vector<std::filesystem::path>& roots)
{
    for (const auto& root : roots) {
        const auto path = root / std::filesystem::path(file);
        auto text = base::readRegularFile(AT_FDCWD, path.string(), kMaximumLicenseSize);
        // A file that cannot be read or is not valid UTF-8 falls through to the next root.
        if (text && base::isValidUtf8(*text))
            return std::move(*text);
    }
    return std::nullopt;
}

} // namespace kestrova::app
