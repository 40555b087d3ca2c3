#include "kestrova_base/files/destination_folder.h"

#include "kestrova_base/files/free_name.h"
#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>

namespace kestrova::base {

SysResult<DestinationFolder> DestinationFolder::open(const std::filesystem::path& path)
{
    auto folder = openAt(AT_FDCWD, path.string(), O_RDONLY | O_DIRECTORY);
    if (!folder)
        return std::unexpected(folder.error());
    auto status = fstatFd(folder->get());
    if (!status)
        return std::unexpected(status.error());
    DestinationFolder destination;
    destination.m_path = path;
    destination.m_folder = std::move(*folder);
    destination.m_opened = *status;
    return destination;
}

std::filesystem::path DestinationFolder::reach() const
{
    return procFdPathForChildren(m_folder.get());
}

bool DestinationFolder::stillAtItsPath() const
{
    if (!isOpen())
        return false;
    auto byPath = statAt(AT_FDCWD, m_path.string(), 0);
    return byPath && sameFile(*byPath, m_opened);
}

bool DestinationFolder::nameTaken(const std::string& name) const
{
    return nameTakenAt(m_folder.get(), name);
}

SysResult<HeldFolder> DestinationFolder::makeFolder(const std::string& name, const HeldFolderOptions& options) const
{
    return HeldFolder::make(m_folder.get(), name, options);
}

SysResult<UniqueFd> DestinationFolder::duplicate() const
{
    return openAt(m_folder.get(), ".", O_RDONLY | O_DIRECTORY);
}

bool DestinationFolder::removeOwnFile(const std::string& name, const struct stat& ours) const
{
    if (!isPlainFileName(name) || !S_ISREG(ours.st_mode))
        return false;
    // NOTE: between the check and the unlink another member could put a file of theirs under the
    // name; in a folder they may write in they could unlink it themselves, so that gives them
    // nothing. A folder is never removed here.
    auto named = statAt(m_folder.get(), name, AT_SYMLINK_NOFOLLOW);
    if (!named || !S_ISREG(named->st_mode) || !sameFile(*named, ours))
        return false;
    return unlinkAt(m_folder.get(), name, 0).has_value();
}

} // namespace kestrova::base
