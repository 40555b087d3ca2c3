// Who a file is: its volume and inode, and the two identities intake takes of one path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrova::app {

// The device is kept as the full 64-bit dev_t: truncating it could merge two volumes and
// make a different file look like a duplicate.
struct MediaFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const MediaFileIdentity&) const = default;
};

// The identity of a path as intake saw it. `raw` is the path itself (a final link not
// followed); `target` is what it resolves to: equal to `raw` for a plain file, absent for a
// link whose target cannot be reached. Only `raw` takes part in equality and hashing, so two
// links to one file, or a link and its target, stay different files.
struct IntakeFileID {
    MediaFileIdentity raw;
    std::optional<MediaFileIdentity> target;
    bool operator==(const IntakeFileID& other) const { return raw == other.raw; }
};

} // namespace kestrova::app

template <>
struct std::hash<kestrova::app::MediaFileIdentity> {
    std::size_t operator()(const kestrova::app::MediaFileIdentity& id) const noexcept
    {
        const std::size_t device = std::hash<std::uint64_t>{}(id.device);
        const std::size_t inode = std::hash<std::uint64_t>{}(id.inode);
        return device ^ (inode + 0x9e3779b97f4a7c15ULL + (device << 6) + (device >> 2));
    }
};

template <>
struct std::hash<kestrova::app::IntakeFileID> {
    std::size_t operator()(const kestrova::app::IntakeFileID& id) const noexcept
    {
        return std::hash<kestrova::app::MediaFileIdentity>{}(id.raw);
    }
};
