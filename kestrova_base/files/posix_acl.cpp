/*
 * Converts between the kernel's binary layout of a POSIX ACL attribute and an Acl vector, and
 * reads, writes and removes the access or default attribute of an open descriptor through its
 * /proc/self/fd path. readAcl fetches the bytes and decodes them, writeAcl encodes and then sets
 * them, and clearExtendedACL removes both kinds and reads them back to confirm that none is left.
 */
#include "kestrova_base/files/posix_acl.h"

#include "kestrova_base/files/sys_file.h"

#include <sys/xattr.h>

namespace kestrova::base {
namespace {

constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kEntrySize = 8;

const char* attributeName(AclKind kind)
{
    return kind == AclKind::access ? "system.posix_acl_access" : "system.posix_acl_default";
}

// Assembles `width` bytes starting at `offset`, lowest byte first; the caller must already know
// that they lie inside `bytes`. Bytes 02 00 at offset 0 with width 2 give 2.
std::uint32_t readLe(std::string_view bytes, std::size_t offset, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return value;
}

void appendLe(std::string& out, std::uint32_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Accepts exactly the six AclTag values, so the cast in decodeAcl never produces a value outside
// the enum.
bool knownTag(std::uint32_t tag)
{
    switch (tag) {
    case 0x01: case 0x02: case 0x04: case 0x08: case 0x10: case 0x20:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<Acl> decodeAcl(std::string_view blob)
{
    // A blob must be 4 + 8n bytes long: 28 bytes is a header and three entries, and a header-only
    // blob decodes to an empty Acl.
    if (blob.size() < kHeaderSize || (blob.size() - kHeaderSize) % kEntrySize != 0)
        return std::nullopt;
    if (readLe(blob, 0, 4) != kVersion)
        return std::nullopt;
    Acl acl;
    for (std::size_t offset = kHeaderSize; offset < blob.size(); offset += kEntrySize) {
        std::uint32_t tag = readLe(blob, offset, 2);
        std::uint32_t perm = readLe(blob, offset + 2, 2);
        // Only the read, write and execute bits (7) are allowed; any higher bit rejects the whole
        // blob rather than skipping the entry.
        if (!knownTag(tag) || (perm & ~7u) != 0)
            return std::nullopt;
        acl.push_back({static_cast<AclTag>(tag), static_cast<std::uint16_t>(perm), readLe(blob, offset + 4, 4)});
    }
    return acl;
}

std::string encodeAcl(const Acl& acl)
{
    std::string out;
    appendLe(out, kVersion, 4);
    for (const auto& entry : acl) {
        appendLe(out, static_cast<std::uint16_t>(entry.tag), 2);
        appendLe(out, entry.perm, 2);
        appendLe(out, entry.id, 4);
    }
    return out;
}

bool hasExtendedEntries(const Acl& acl)
{
    for (const auto& entry : acl)
        if (entry.tag == AclTag::user || entry.tag == AclTag::group || entry.tag == AclTag::mask)
            return true;
    return false;
}

SysResult<std::optional<Acl>> readAcl(int fd, AclKind kind)
{
    std::string path = procFdPath(fd);
    std::string blob(256, '\0');
    for (;;) {
        ssize_t got = retryOnEintr([&] { return ::getxattr(path.c_str(), attributeName(kind), blob.data(), blob.size()); });
        if (got >= 0) {
            blob.resize(static_cast<std::size_t>(got));
            break;
        }
        // A buffer that is too small fails with ERANGE. The needed size is then asked for and the
        // buffer grown with 64 spare bytes, in case the attribute grows before the loop reads
        // again.
        if (errno == ENODATA || errno == EOPNOTSUPP)
            return std::optional<Acl>();
        if (errno != ERANGE)
            return sysFailure("getxattr");
        ssize_t needed = ::getxattr(path.c_str(), attributeName(kind), nullptr, 0);
        if (needed < 0)
            return sysFailure("getxattr");
        blob.resize(static_cast<std::size_t>(needed) + 64);
    }
    auto acl = decodeAcl(blob);
    if (!acl)
        return sysFailure("decodeAcl", EINVAL);
    return std::optional<Acl>(std::move(*acl));
}

SysResult<void> writeAcl(int fd, AclKind kind, const Acl& acl)
{
    std::string path = procFdPath(fd);
    std::string blob = encodeAcl(acl);
    if (retryOnEintr([&] { return ::setxattr(path.c_str(), attributeName(kind), blob.data(), blob.size(), 0); }) != 0)
        return sysFailure("setxattr");
    return {};
}

SysResult<void> removeAcl(int fd, AclKind kind)
{
    std::string path = procFdPath(fd);
    if (retryOnEintr([&] { return ::removexattr(path.c_str(), attributeName(kind)); }) != 0) {
        if (errno == ENODATA || errno == EOPNOTSUPP)
            return {};
        return sysFailure("removexattr");
    }
    return {};
}

bool clearExtendedACL(int fd)
{
    // Both removals must succeed before the read-back; a read that fails also counts as not
    // cleared.
    if (!removeAcl(fd, AclKind::access) || !removeAcl(fd, AclKind::defaults))
        return false;
    auto access = readAcl(fd, AclKind::access);
    auto defaults = readAcl(fd, AclKind::defaults);
    return access && defaults && !*access && !*defaults;
}

} // namespace kestrova::base
