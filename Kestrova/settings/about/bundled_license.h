// The licence texts the About pane can show: each read from where Debian installs it (the
// common licences, or the copyright file of the package that carries the component).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

enum class BundledLicense { gpl3, gpl2, lgpl21, lgpl3, svtAV1, libvpx, opus, mit, apache2, curl };

struct BundledLicenseInfo {
    BundledLicense license;
    std::string_view title;
    std::string_view file; // relative to a licence root
};

inline constexpr std::array<BundledLicenseInfo, 10> kBundledLicenses{{
    {BundledLicense::gpl3, "GNU GPL v3", "common-licenses/GPL-3"},
    {BundledLicense::gpl2, "GNU GPL v2", "common-licenses/GPL-2"},
    {BundledLicense::lgpl21, "GNU LGPL v2.1", "common-licenses/LGPL-2.1"},
    {BundledLicense::lgpl3, "GNU LGPL v3", "common-licenses/LGPL-3"},
    {BundledLicense::svtAV1, "SVT-AV1 (BSD 3-Clause Clear, BSD 2-Clause, AOM Patent License 1.0)",
     "doc/libsvtav1enc1/copyright"},
    {BundledLicense::libvpx, "libvpx (BSD 3-Clause and additional patent grant)", "doc/libvpx7/copyright"},
    {BundledLicense::opus, "Opus (BSD 3-Clause)", "doc/libopus0/copyright"},
    {BundledLicense::mit, "MIT (utf8proc, nlohmann/json)", "doc/libutf8proc2/copyright"},
    {BundledLicense::apache2, "Apache License 2.0", "common-licenses/Apache-2.0"},
    {BundledLicense::curl, "curl (MIT/X derivative)", "doc/libcurl4/copyright"},
}};

const BundledLicenseInfo& bundledLicenseInfo(BundledLicense license);

// Where licence files are sought, in order: the system's shared data folder.
std::vector<std::filesystem::path> licenseRoots();

// The text of root / file for the first root where it is a readable regular file of valid
// UTF-8 (at most 1 MiB); nothing when no root has one.
std::optional<std::string> readLicenseText(std::string_view file, const std::vector<std::filesystem::path>& roots);

} // namespace kestrova::app
