/*
 * Derives a text naming the volume behind an open descriptor. It prefers a canonical UUID from the
 * by-uuid entry whose block device matches the file's device, falls back to text built from the
 * statfs fsid, and gives nothing when the fsid is all zero. An error is returned only when fstatfs
 * or fstat fails.
 */
#include "Kestrova/recording/storage/volume_identity.h"

#include "kestrova_base/files/sys_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

namespace kestrova::app::recording_folders {

namespace {

constexpr const char* kByUuidFolder = "/dev/disk/by-uuid";
constexpr char kHexDigits[] = "0123456789ABCDEF";

char upper(char c)
{
    // Only a to f need raising; isHex has already rejected anything else.
    return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void appendHex(std::string& out, std::uint32_t value)
{
    // Eight digits from the top nibble down, so 0x1A appends "0000001A".
    for (int shift = 28; shift >= 0; shift -= 4)
        out += kHexDigits[(value >> shift) & 0xF];
}

// The by-uuid entry whose block device carries `device`. Missing folders and unreadable
// entries are no answer: containers and most virtual file systems have none.
std::optional<std::string> byUuidName(dev_t device)
{
    auto folder = base::openAt(AT_FDCWD, kByUuidFolder, O_RDONLY | O_DIRECTORY);
    if (!folder)
        return std::nullopt;
    auto names = base::listDirectory(folder->get());
    if (!names)
        return std::nullopt;
    for (const auto& name : *names) {
        // Flags 0 follow each entry to the device node it names.
        auto status = base::statAt(folder->get(), name, 0);
        if (status && S_ISBLK(status->st_mode) && status->st_rdev == device)
            return name;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> canonicalUUID(std::string_view text)
{
    // 36 is 32 hex digits plus four dashes.
    if (text.size() != 36)
        return std::nullopt;
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Dashes at 8, 13, 18 and 23 give groups of 8-4-4-4-12.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHex(text[i]))
            return std::nullopt;
        out += upper(text[i]);
    }
    return out;
}

std::optional<std::string> fsidText(int first, int second)
{
    // Both halves zero means no fsid to report.
    if (first == 0 && second == 0)
        return std::nullopt;
    std::string out = "fsid-";
    // The cast keeps the bit pattern, so -1 appends "FFFFFFFF".
    appendHex(out, static_cast<std::uint32_t>(first));
    appendHex(out, static_cast<std::uint32_t>(second));
    return out;
}

base::SysResult<std::optional<std::string>> volumeIdentityText(int descriptor)
{
    auto fs = base::fstatfsFd(descriptor);
    if (!fs)
        return std::unexpected(fs.error());
    auto status = base::fstatFd(descriptor);
    if (!status)
        return std::unexpected(status.error());
    if (auto name = byUuidName(status->st_dev))
        if (auto uuid = canonicalUUID(*name))
            return uuid;
    return fsidText(fs->f_fsid.__val[0], fs->f_fsid.__val[1]);
}

} // namespace kestrova::app::recording_folders
