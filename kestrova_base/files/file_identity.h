// Which file object a path or descriptor names: its volume and inode. Plain value; any thread.
#pragma once

#include <sys/stat.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace kestrova::base {

// The device is kept as the full 64-bit dev_t: truncating it could merge two volumes and make
// a file on another volume pass for this one. Hard links share one identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    // The identity a stat, lstat or fstat gave.
    static FileIdentity of(const struct stat& status);
    // The identity statx gave; it needs STATX_INO in the mask (the device always comes).
    static FileIdentity of(const struct statx& status);
    bool operator==(const FileIdentity&) const = default;
    auto operator<=>(const FileIdentity&) const = default;
};

// Whether a final symbolic link is followed or is itself the file asked about.
enum class FinalLink { follow, notFollowed };

// None when the path cannot be examined.
std::optional<FileIdentity> readFileIdentity(const std::filesystem::path& path, FinalLink link = FinalLink::follow);
// None when fstat fails, as for a closed descriptor.
std::optional<FileIdentity> readFileIdentity(int descriptor);

} // namespace kestrova::base

template <>
struct std::hash<kestrova::base::FileIdentity> {
    std::size_t operator()(const kestrova::base::FileIdentity& id) const noexcept
    {
        const std::size_t device = std::hash<std::uint64_t>{}(id.device);
        const std::size_t inode = std::hash<std::uint64_t>{}(id.inode);
        return device ^ (inode + 0x9e3779b97f4a7c15ULL + (device << 6) + (device >> 2));
    }
};
