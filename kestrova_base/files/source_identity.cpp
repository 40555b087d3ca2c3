/*
 * Captures a file's device and inode, its size, and its modification and change times with
 * nanoseconds. Two snapshots compare equal only when all of these match.
 */
#include "kestrova_base/files/source_identity.h"

#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>

namespace kestrova::base {

std::optional<SourceIdentity> SourceIdentity::read(const std::filesystem::path& file)
{
    // Flag 0 follows a final link, so the identity recorded is that of the link's target.
    auto st = base::statAt(AT_FDCWD, file.string(), 0);
    if (!st)
        return std::nullopt;
    return fromStat(*st);
}

SourceIdentity SourceIdentity::fromStat(const struct stat& st)
{
    return SourceIdentity{base::FileIdentity::of(st),
                          static_cast<std::int64_t>(st.st_size),
                          static_cast<std::int64_t>(st.st_mtim.tv_sec),
                          static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                          static_cast<std::int64_t>(st.st_ctim.tv_sec),
                          static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

} // namespace kestrova::base
