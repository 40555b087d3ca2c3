// Which file a transcription source is: its device and inode, as the queue records them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kestrova::transcription {

// The device is the full 64-bit dev_t, as in the queue's own identity: a truncated one could
// make a file on another volume pass for the one queued.
struct MediaFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const MediaFileIdentity&) const = default;
};

} // namespace kestrova::transcription

template <>
struct std::hash<kestrova::transcription::MediaFileIdentity> {
    std::size_t operator()(const kestrova::transcription::MediaFileIdentity& id) const noexcept
    {
        const std::size_t device = std::hash<std::uint64_t>{}(id.device);
        const std::size_t inode = std::hash<std::uint64_t>{}(id.inode);
        return device ^ (inode + 0x9e3779b97f4a7c15ULL + (device << 6) + (device >> 2));
    }
};
