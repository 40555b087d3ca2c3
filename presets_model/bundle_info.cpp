/*
 * Reads the bundle's information file and finds it for the running program. main resolves
 * /proc/self/exe and derives the bundle root from the executable's folder, then passes that root
 * to read. read loads the file with a 64 KiB cap, refusing a final symbolic link, and parses it
 * with size and depth limits. It requires an object with a text "id"; a false return from any
 * readText fails the whole read.
 */
#include "presets_model/bundle_info.h"

#include "presets_model/product_identity.h"

#include "kestrova_base/files/regular_file_read.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/json/bounded_json.h"
#include "kestrova_base/json/strict_json.h"

#include <fcntl.h>

#include <nlohmann/json.hpp>

namespace kestrova::presets {

namespace {

constexpr std::size_t kMaxBundleFileSize = 65536;

} // namespace

bool BundleInfo::hasProductIdentifier() const
{
    return identifier == ProductIdentity::bundleIdentifier;
}

std::string BundleInfo::versionText() const
{
    // For example, version "1.4" with no build gives "1.4 (?)".
    return version.value_or("?") + " (" + build.value_or("?") + ")";
}

std::optional<BundleInfo> BundleInfo::read(const std::filesystem::path& bundleRoot)
{
    auto text = base::readRegularFile(AT_FDCWD, (bundleRoot / "share" / "kestrova" / "bundle.json").string(),
                                          kMaxBundleFileSize, base::FinalLinkRead::refuse);
    if (!text)
        return std::nullopt;
    // A refused parse becomes a discarded value, so one check below covers it and a value that is
    // not an object.
    auto json = base::parseBoundedJson(*text, {.maxBytes = kMaxBundleFileSize, .maxDepth = 8})
                    .value_or(nlohmann::json(nlohmann::json::value_t::discarded));
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    std::optional<std::string> identifier;
    BundleInfo info;
    if (!base::strict_json::readText(json, "id", identifier) || !identifier
        || !base::strict_json::readText(json, "version", info.version)
        || !base::strict_json::readText(json, "build", info.build))
        return std::nullopt;
    info.identifier = std::move(*identifier);
    return info;
}

std::optional<BundleInfo> BundleInfo::main()
{
    auto self = base::realPath("/proc/self/exe");
    if (!self)
        return std::nullopt;
    const std::filesystem::path folder = std::filesystem::path(*self).parent_path();
    std::filesystem::path root;
    // For example, /opt/k/bin/kestrova and /opt/k/libexec/kestrova/helper both give the root
    // /opt/k.
    if (folder.filename() == "bin")
        root = folder.parent_path();
    else if (folder.filename() == "kestrova" && folder.parent_path().filename() == "libexec")
        root = folder.parent_path().parent_path();
    else
        return std::nullopt;
    return read(root);
}

} // namespace kestrova::presets
