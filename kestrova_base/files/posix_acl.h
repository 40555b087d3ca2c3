// POSIX ACLs as the kernel stores them in the system.posix_acl_* extended attributes,
// with our own codec (no libacl).
#pragma once

#include "kestrova_base/log/sys_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::base {

enum class AclTag : std::uint16_t {
    userObj = 0x01,
    user = 0x02,
    groupObj = 0x04,
    group = 0x08,
    mask = 0x10,
    other = 0x20,
};

inline constexpr std::uint16_t kAclRead = 4;
inline constexpr std::uint16_t kAclWrite = 2;
inline constexpr std::uint16_t kAclExecute = 1;
inline constexpr std::uint32_t kAclNoId = 0xFFFFFFFFu;

struct AclEntry {
    AclTag tag = AclTag::other;
    std::uint16_t perm = 0;
    std::uint32_t id = kAclNoId; // a user or group id for `user` and `group` entries
    bool operator==(const AclEntry&) const = default;
};

using Acl = std::vector<AclEntry>;

enum class AclKind { access, defaults };

// Version 2 header, then 8-byte little-endian entries. nullopt for anything malformed:
// a wrong size or version, an unknown tag or permission bit.
std::optional<Acl> decodeAcl(std::string_view blob);
std::string encodeAcl(const Acl& acl);

// An ACL beyond the three mode entries: a named user or group, a mask.
bool hasExtendedEntries(const Acl& acl);

// The descriptor may be O_PATH; the attribute is reached through /proc/self/fd/N.
// nullopt when there is none (ENODATA, or EOPNOTSUPP on a file system without ACLs);
// a malformed attribute fails with EINVAL.
[[nodiscard]] SysResult<std::optional<Acl>> readAcl(int fd, AclKind kind);
[[nodiscard]] SysResult<void> writeAcl(int fd, AclKind kind, const Acl& acl);
// Removing an ACL that is not there succeeds.
[[nodiscard]] SysResult<void> removeAcl(int fd, AclKind kind);

// Removes both ACLs of the descriptor and reads them back; true when none is left.
bool clearExtendedACL(int fd);

} // namespace kestrova::base
