#include "intake_handoff/intake_file.h"

#include "converter_engine/platform/sys_file.h"

#include <fcntl.h>

namespace kestrova::handoff {

namespace {

MediaFileIdentity identityOf(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace

std::optional<IntakeFileStatus> statIntakeFile(const std::string& path)
{
    auto own = platform::statAt(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
    if (!own)
        return std::nullopt;
    IntakeFileStatus result;
    result.id.raw = identityOf(*own);
    if (!S_ISLNK(own->st_mode)) {
        result.status = *own;
        return result;
    }
    if (auto target = platform::statAt(AT_FDCWD, path, 0)) {
        result.status = *target;
        result.id.target = identityOf(*target);
    }
    return result;
}

} // namespace kestrova::handoff
