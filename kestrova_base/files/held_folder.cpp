#include "kestrova_base/files/held_folder.h"

#include "kestrova_base/files/free_name.h"
#include "kestrova_base/files/posix_acl.h"
#include "kestrova_base/files/sys_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace kestrova::base {

namespace {

// Nothing but a new folder of ours can look like this: no entries, and no way in for anyone
// else, which a folder made with 0700 has whatever the umask or the parent's default ACL.
bool isNewFolderOfOurs(const struct stat& st, const struct stat& parent, int fd)
{
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || st.st_dev != parent.st_dev
        || (st.st_mode & (S_ISUID | S_ISVTX | 0077)) != 0)
        return false;
    auto names = listDirectory(fd);
    return names && names->empty();
}

} // namespace

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept
{
    if (this != &other) {
        remove();
        m_parent = std::move(other.m_parent);
        m_name = std::move(other.m_name);
        m_folder = std::move(other.m_folder);
        m_made = other.m_made;
        m_published = other.m_published;
    }
    return *this;
}

SysResult<HeldFolder> HeldFolder::make(int parentFd, const std::string& name, const HeldFolderOptions& options)
{
    if (!isPlainFileName(name))
        return sysFailure("mkdirat", EINVAL);
    // A handle of our own on the parent: its name may change too, ours stays.
    auto parent = openAt(parentFd, ".", O_PATH | O_DIRECTORY);
    if (!parent)
        return std::unexpected(parent.error());
    auto parentStatus = fstatFd(parent->get());
    if (!parentStatus)
        return std::unexpected(parentStatus.error());
    // The folder is locked down and reached through /proc's descriptor paths: without them
    // nothing is made.
    if (auto reached = statAt(AT_FDCWD, procFdPath(parent->get()), 0); !reached)
        return std::unexpected(reached.error());
    if (auto made = mkdirAt(parent->get(), name, 0700); !made)
        return std::unexpected(made.error());
    if (options.afterMade)
        options.afterMade(parent->get(), name);

    // We made the name a moment ago: whatever else is found under it now, another took it.
    auto opened = openAt(parent->get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!opened) {
        const int code = opened.error().code;
        const bool ours = code == EMFILE || code == ENFILE || code == ENOMEM;
        return sysFailure("open " + name, ours ? code : EEXIST);
    }
    auto status = fstatFd(opened->get());
    if (!status)
        return std::unexpected(status.error());
    if (!isNewFolderOfOurs(*status, *parentStatus, opened->get()))
        return sysFailure("open " + name, EEXIST);

    HeldFolder held;
    held.m_parent = std::move(*parent);
    held.m_name = name;
    held.m_folder = std::move(*opened);
    held.m_made = *status;
    // From here on a failure removes the folder again, through the descriptor.
    if (auto restricted = restrictFolderToOwner(held.fd()); !restricted)
        return std::unexpected(restricted.error());
    auto after = fstatFd(held.fd());
    if (!clearExtendedACL(held.fd()) || !after || (after->st_mode & 0777) != 0700)
        return sysFailure("open " + name, EACCES);
    held.m_made = *after;
    return held;
}

std::filesystem::path HeldFolder::path() const
{
    return procFdPathForChildren(m_folder.get());
}

SysResult<void> HeldFolder::renameTo(int toFd, const std::string& toName, const FolderRename& rename)
{
    if (!holds() || m_published)
        return sysFailure("rename", EBADF);
    const auto isOurs = [&](int folderFd, const std::string& name) {
        auto named = statAt(folderFd, name, AT_SYMLINK_NOFOLLOW);
        return named && sameFile(*named, m_made);
    };
    if (!isOurs(m_parent.get(), m_name))
        return sysFailure("rename " + m_name, ESTALE);
    // Opened first: once the rename has worked, nothing that may still fail can leave the
    // folder to a removal.
    auto parent = openAt(toFd, ".", O_PATH | O_DIRECTORY);
    if (!parent)
        return std::unexpected(parent.error());
    auto renamed = rename ? rename(m_parent.get(), m_name, toFd, toName)
                          : renameNoReplaceAt(m_parent.get(), m_name, toFd, toName);
    if (!renamed)
        return renamed;
    // NOTE: where our name lies in a folder others may write in, it can be swapped between the
    // look above and the rename, which then moves their thing within that folder: nothing they
    // could not do themselves. Moving it back could carry it out of a shared destination into a
    // private folder that is emptied later, so nothing is ever moved back.
    if (!isOurs(toFd, toName)) {
        keep();
        return sysFailure("rename " + m_name, ESTALE);
    }
    m_parent = std::move(*parent);
    m_name = toName;
    m_published = true;
    return {};
}

void HeldFolder::keep()
{
    m_folder.reset();
    m_parent.reset();
}

void HeldFolder::remove()
{
    if (m_published)
        keep();
    if (!holds())
        return;
    // Only what we made is in the folder: nobody else may enter it.
    if (auto names = listDirectory(m_folder.get()))
        for (const auto& entry : *names)
            (void)removeTreeAt(m_folder.get(), entry);
    m_folder.reset();
    // By name after a look: a folder others may write in may have another empty folder under
    // the name by now, and removing an empty folder there gives them nothing they could not do
    // themselves (a sticky folder lets nobody else swap our name at all).
    auto named = statAt(m_parent.get(), m_name, AT_SYMLINK_NOFOLLOW);
    if (named && sameFile(*named, m_made))
        (void)unlinkAt(m_parent.get(), m_name, AT_REMOVEDIR);
    m_parent.reset();
}

} // namespace kestrova::base
