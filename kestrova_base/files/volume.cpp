/*
 * Works out the class and type name of the file system under a path or descriptor. fstatfs gives a
 * magic number that kKnownTypes maps to a class and name. fstat gives the device, which is looked
 * up in /proc/self/mountinfo only when the magic is FUSE or not in the table. The classify and
 * lookup functions take only given values; factsFor joins them to the system reads.
 */
#include "kestrova_base/files/volume.h"

#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <array>
#include <charconv>

namespace kestrova::base {
namespace {

struct KnownType {
    std::uint64_t magic;
    std::string_view name;
    VolumeClass volumeClass;
};

constexpr std::uint64_t kFuseMagic = 0x65735546;

// Lookups scan in order and stop at the first entry with a matching magic; several magics may
// share one name, as the two afs entries do.
constexpr std::array kKnownTypes = {
    KnownType{0xEF53, "ext4", VolumeClass::posix},
    KnownType{0x58465342, "xfs", VolumeClass::posix},
    KnownType{0x9123683E, "btrfs", VolumeClass::posix},
    KnownType{0xF2F52010, "f2fs", VolumeClass::posix},
    KnownType{0x01021994, "tmpfs", VolumeClass::posix},
    KnownType{0x794C7630, "overlay", VolumeClass::posix},
    KnownType{0xF15F, "ecryptfs", VolumeClass::posix},
    KnownType{0x52654973, "reiserfs", VolumeClass::posix},
    KnownType{0x3434, "nilfs2", VolumeClass::posix},
    KnownType{0x3153464A, "jfs", VolumeClass::posix},
    KnownType{0x2FC12FC1, "zfs", VolumeClass::posix},
    KnownType{0xCA451A4E, "bcachefs", VolumeClass::posix},
    KnownType{0x4D44, "msdos", VolumeClass::foreign},
    KnownType{0x2011BAB0, "exfat", VolumeClass::foreign},
    KnownType{0x9660, "iso9660", VolumeClass::foreign},
    KnownType{0x15013346, "udf", VolumeClass::foreign},
    KnownType{0x7366746E, "ntfs3", VolumeClass::foreign},
    KnownType{0x5346544E, "ntfs", VolumeClass::foreign},
    KnownType{0x4244, "hfs", VolumeClass::foreign},
    KnownType{0x482B, "hfsplus", VolumeClass::foreign},
    KnownType{0x6969, "nfs", VolumeClass::network},
    KnownType{0x517B, "smb", VolumeClass::network},
    KnownType{0xFF534D42, "cifs", VolumeClass::network},
    KnownType{0xFE534D42, "smb2", VolumeClass::network},
    KnownType{0x01021997, "9p", VolumeClass::network},
    KnownType{0x00C36400, "ceph", VolumeClass::network},
    KnownType{0x5346414F, "afs", VolumeClass::network},
    KnownType{0x6B414653, "afs", VolumeClass::network},
    KnownType{0x73757245, "coda", VolumeClass::network},
    KnownType{kFuseMagic, "fuse", VolumeClass::network},
};

// Returns the next space-separated field and advances line past it; tabs are not separators.
// Example: " 36 35 8:1" gives "36" and leaves " 35 8:1"; a blank line gives empty.
std::string_view nextField(std::string_view& line)
{
    std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    std::size_t end = line.find(' ');
    std::string_view field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

// Turns mountinfo's "major:minor" into a device number via makedev. Both halves must be decimal
// digits filling their whole side, so "8:1" passes and "8:", ":1" or "8:1x" give nullopt.
std::optional<std::uint64_t> parseDevice(std::string_view text)
{
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    unsigned major = 0;
    unsigned minor = 0;
    auto a = std::from_chars(text.data(), text.data() + colon, major);
    auto b = std::from_chars(text.data() + colon + 1, text.data() + text.size(), minor);
    if (a.ec != std::errc() || a.ptr != text.data() + colon || b.ec != std::errc() || b.ptr != text.data() + text.size())
        return std::nullopt;
    return makedev(major, minor);
}

[[nodiscard]] SysResult<std::string> readMountinfo()
{
    auto fd = openAt(AT_FDCWD, "/proc/self/mountinfo", O_RDONLY);
    if (!fd)
        return std::unexpected(fd.error());
    std::string text;
    char buffer[16384];
    // A read of a /proc file may return only part of it, so reading goes on until end of file; any
    // read error drops what was read.
    for (;;) {
        auto got = readFd(fd->get(), buffer, sizeof buffer);
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            break;
        text.append(buffer, *got);
    }
    return text;
}

VolumeFacts factsFor(std::uint64_t magic, dev_t device)
{
    VolumeFacts facts;
    // The mount table is read only when the magic leaves the answer open (FUSE, whose class
    // depends on the mount type, or a file system we don't know): a job checks a dozen folders.
    std::string mountType;
    if (magic == kFuseMagic || magicTypeName(magic).empty()) {
        // If the table cannot be read, mountType stays empty and the answer falls back to the
        // magic alone.
        if (auto table = readMountinfo())
            mountType = mountTypeForDevice(*table, device).value_or("");
    }
    facts.volumeClass = classifyVolume(magic, mountType);
    // A found mount type names the volume even when the class stays unknown; FUSE on "fuseblk"
    // gives foreign and "fuseblk".
    facts.typeName = mountType.empty() ? std::string(magicTypeName(magic)) : mountType;
    return facts;
}

} // namespace

VolumeClass classifyVolume(std::uint64_t magic, std::string_view mountType)
{
    // For FUSE only a "fuseblk" mount counts as foreign; any other type, including an empty one,
    // counts as network.
    if (magic == kFuseMagic)
        return mountType == "fuseblk" ? VolumeClass::foreign : VolumeClass::network;
    for (const auto& known : kKnownTypes)
        if (known.magic == magic)
            return known.volumeClass;
    return VolumeClass::unknown;
}

std::string_view magicTypeName(std::uint64_t magic)
{
    for (const auto& known : kKnownTypes)
        if (known.magic == magic)
            return known.name;
    return {};
}

std::optional<std::string> mountTypeForDevice(std::string_view mountinfo, std::uint64_t device)
{
    while (!mountinfo.empty()) {
        std::size_t end = mountinfo.find('\n');
        std::string_view line = mountinfo.substr(0, end);
        mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
        // "id parent major:minor root mountpoint options [optional fields…] - type source super"
        nextField(line);
        nextField(line);
        auto lineDevice = parseDevice(nextField(line));
        if (!lineDevice || *lineDevice != device)
            continue;
        // The type follows the lone "-" that ends the optional fields. The first matching line
        // with a type is returned, and one with nothing after "-" passes to the next line.
        for (std::string_view field = nextField(line); !field.empty(); field = nextField(line)) {
            if (field == "-") {
                std::string_view type = nextField(line);
                if (!type.empty())
                    return std::string(type);
                break;
            }
        }
    }
    return std::nullopt;
}

SysResult<VolumeFacts> volumeFactsOfFd(int fd)
{
    auto fs = fstatfsFd(fd);
    if (!fs)
        return std::unexpected(fs.error());
    auto st = fstatFd(fd);
    if (!st)
        return std::unexpected(st.error());
    // Only the low 32 bits of f_type are compared, so a table magic such as 0xFF534D42 still
    // matches when f_type holds it sign-extended as a negative number.
    return factsFor(static_cast<std::uint64_t>(fs->f_type) & 0xFFFFFFFFu, st->st_dev);
}

SysResult<VolumeFacts> volumeFactsOfPath(const std::string& path)
{
    auto fd = openAt(AT_FDCWD, path, O_PATH);
    if (!fd)
        return std::unexpected(fd.error());
    return volumeFactsOfFd(fd->get());
}

} // namespace kestrova::base
