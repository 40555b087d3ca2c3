// Helpers shared by the recording storage tests: the process's file-creation mask for one
// scope, ACL fixtures, and reading a failure's parts.
#pragma once

#include "Kestrova/recording/recording_error.h"

#include "kestrova_base/files/posix_acl.h"

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>

namespace kestrova::app::test_support {

// Sets the mask for the scope and puts the old one back.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

inline constexpr std::uint32_t kOtherUser = 4242;

// A default ACL that gives user 4242 read and write on everything made inside.
inline base::Acl sharedDefaultAcl()
{
    using base::AclTag;
    return {{AclTag::userObj, 7, base::kAclNoId}, {AclTag::user, 6, kOtherUser},
            {AclTag::groupObj, 5, base::kAclNoId}, {AclTag::mask, 7, base::kAclNoId},
            {AclTag::other, 5, base::kAclNoId}};
}

// An access ACL that lets user 4242 read.
inline base::Acl readerAccessAcl(mode_t mode)
{
    using base::AclTag;
    return {{AclTag::userObj, static_cast<std::uint16_t>((mode >> 6) & 7), base::kAclNoId},
            {AclTag::user, 4, kOtherUser},
            {AclTag::groupObj, static_cast<std::uint16_t>((mode >> 3) & 7), base::kAclNoId},
            {AclTag::mask, 4, base::kAclNoId},
            {AclTag::other, static_cast<std::uint16_t>(mode & 7), base::kAclNoId}};
}

bool setAcl(const std::filesystem::path& path, base::AclKind kind, const base::Acl& acl);
std::optional<base::Acl> aclOf(const std::filesystem::path& path, base::AclKind kind);

mode_t permissionsOf(const std::filesystem::path& path);

// The errno of a system-error failure, else -1.
int errnoOf(const RecordingFailure& failure);
// The code of a RecordingError failure, else nullopt.
std::optional<RecordingError::Code> recordingCodeOf(const RecordingFailure& failure);

template <typename T>
int errnoOf(const std::expected<T, RecordingFailure>& result)
{
    return result ? 0 : errnoOf(result.error());
}

template <typename T>
std::optional<RecordingError::Code> recordingCodeOf(const std::expected<T, RecordingFailure>& result)
{
    return result ? std::nullopt : recordingCodeOf(result.error());
}

} // namespace kestrova::app::test_support
