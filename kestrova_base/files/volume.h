// What kind of volume a file lies on: statfs's f_type, refined by the mount table's type
// for FUSE and for the shared magic numbers (ext2/3/4, msdos/vfat).
#pragma once

#include "kestrova_base/log/sys_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::base {

enum class VolumeClass {
    posix,   // local, enforces ownership and modes
    foreign, // local, ignores ownership (FAT, exFAT, NTFS, HFS, optical)
    network,
    unknown,
};

struct VolumeFacts {
    VolumeClass volumeClass = VolumeClass::unknown;
    std::string typeName; // the mount table's type ("vfat"), else our table's name
    bool operator==(const VolumeFacts&) const = default;

    bool isLocal() const { return volumeClass == VolumeClass::posix || volumeClass == VolumeClass::foreign; }
};

// Pure: the class for a statfs magic and the mount table's type text (may be empty).
VolumeClass classifyVolume(std::uint64_t magic, std::string_view mountType);
// Our name for a magic number ("ext4", "xfs"…), empty for one we do not know.
std::string_view magicTypeName(std::uint64_t magic);

// Pure: the file-system type of the /proc/self/mountinfo line whose major:minor is `device`.
std::optional<std::string> mountTypeForDevice(std::string_view mountinfo, std::uint64_t device);

[[nodiscard]] SysResult<VolumeFacts> volumeFactsOfFd(int fd);
[[nodiscard]] SysResult<VolumeFacts> volumeFactsOfPath(const std::string& path);

} // namespace kestrova::base
