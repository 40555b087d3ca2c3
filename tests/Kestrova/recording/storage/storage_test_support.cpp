/*
 * Implements the storage test helpers. It opens a path without following a final link in order to
 * write or read one of its POSIX ACLs, reads its permission bits with lstat, and pulls either the
 * errno or the recording code out of a failure variant.
 */
#include "tests/Kestrova/recording/storage/storage_test_support.h"

#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>

namespace kestrova::app::test_support {

bool setAcl(const std::filesystem::path& path, base::AclKind kind, const base::Acl& acl)
{
    auto fd = base::openAt(AT_FDCWD, path.string(), O_RDONLY | O_NOFOLLOW);
    return fd && base::writeAcl(fd->get(), kind, acl);
}

std::optional<base::Acl> aclOf(const std::filesystem::path& path, base::AclKind kind)
{
    auto fd = base::openAt(AT_FDCWD, path.string(), O_PATH | O_NOFOLLOW);
    if (!fd)
        return std::nullopt;
    auto acl = base::readAcl(fd->get(), kind);
    // Both cases flatten to nullopt: a failed read and a folder with no ACL of that kind.
    return acl ? *acl : std::nullopt;
}

mode_t permissionsOf(const std::filesystem::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type. A failed lstat
    // yields 0.
    return st.st_mode & 07777;
}

int errnoOf(const RecordingFailure& failure)
{
    const auto* error = std::get_if<base::SysError>(&failure);
    return error ? error->code : -1;
}

std::optional<RecordingError::Code> recordingCodeOf(const RecordingFailure& failure)
{
    const auto* error = std::get_if<RecordingError>(&failure);
    return error ? std::optional(error->code) : std::nullopt;
}

} // namespace kestrova::app::test_support
