#include "presets_model/bundle_info.h"

#include "presets_model/product_identity.h"

#include "converter_engine/platform/sys_file.h"
#include "converter_engine/strict_json.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

namespace kestrova::presets {

namespace {

constexpr std::size_t kMaxBundleFileSize = 65536;

std::optional<std::string> readSmallFile(const std::filesystem::path& file)
{
    auto fd = platform::openAt(AT_FDCWD, file.string(), O_RDONLY | O_NOFOLLOW);
    if (!fd)
        return std::nullopt;
    auto st = platform::fstatFd(fd->get());
    if (!st || !S_ISREG(st->st_mode) || static_cast<std::size_t>(st->st_size) > kMaxBundleFileSize)
        return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        auto n = platform::readFd(fd->get(), buffer, sizeof buffer);
        if (!n)
            return std::nullopt;
        if (*n == 0)
            return text;
        text.append(buffer, *n);
        if (text.size() > kMaxBundleFileSize)
            return std::nullopt;
    }
}

} // namespace

bool BundleInfo::hasProductIdentifier() const
{
    return identifier == ProductIdentity::bundleIdentifier;
}

std::optional<BundleInfo> BundleInfo::read(const std::filesystem::path& bundleRoot)
{
    auto text = readSmallFile(bundleRoot / "share" / "kestrova" / "bundle.json");
    if (!text)
        return std::nullopt;
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    std::optional<std::string> identifier;
    BundleInfo info;
    if (!engine::strict_json::readText(json, "id", identifier) || !identifier
        || !engine::strict_json::readText(json, "version", info.version)
        || !engine::strict_json::readText(json, "build", info.build))
        return std::nullopt;
    info.identifier = std::move(*identifier);
    return info;
}

std::optional<BundleInfo> BundleInfo::main()
{
    auto self = platform::realPath("/proc/self/exe");
    if (!self)
        return std::nullopt;
    const std::filesystem::path folder = std::filesystem::path(*self).parent_path();
    std::filesystem::path root;
    if (folder.filename() == "bin")
        root = folder.parent_path();
    else if (folder.filename() == "kestrova" && folder.parent_path().filename() == "libexec")
        root = folder.parent_path().parent_path();
    else
        return std::nullopt;
    return read(root);
}

} // namespace kestrova::presets
