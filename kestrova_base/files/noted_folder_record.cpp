/*
 * Keeps a file that lists absolute folder paths, read and rewritten whole under a mutex. note adds
 * a normalized folder when it is absent and trims the list to the newest kMaximumFolders entries.
 * sweep runs the caller's cleanup on every listed folder without the lock. It then drops from the
 * file only the folders that now hold no name with the given prefix and that this object has not
 * noted. The file is written atomically after its parent folders are made, and a read failure
 * reads as an empty list.
 */
#include "kestrova_base/files/noted_folder_record.h"

#include "kestrova_base/files/atomic_file.h"
#include "kestrova_base/files/make_folders.h"
#include "kestrova_base/files/regular_file_read.h"
#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>

#include <algorithm>

namespace kestrova::base {

namespace fs = std::filesystem;

namespace {

enum class Leftovers { none, some, unreadable };

// Unreadable is kept apart from none, so a folder that cannot be listed stays in the record.
Leftovers leftoversIn(const fs::path& folder, std::string_view prefix)
{
    auto fd = openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!fd)
        return Leftovers::unreadable;
    auto names = listDirectory(fd->get());
    if (!names)
        return Leftovers::unreadable;
    // Any name of the prefix counts: an entry kept too long costs one listing.
    return std::any_of(names->begin(), names->end(),
                       [&](const std::string& name) { return name.starts_with(prefix); })
               ? Leftovers::some
               : Leftovers::none;
}

} // namespace

FolderListFormat nulSeparatedFolderList()
{
    return {
        .decode =
            [](std::string_view text) {
                std::vector<fs::path> folders;
                std::size_t start = 0;
                // Only entries ended by a NUL are taken: text after the last NUL is dropped, and
                // an empty text gives no folders. For example, "a\0b\0" decodes to a and b.
                for (std::size_t end = text.find('\0'); end != std::string_view::npos; end = text.find('\0', start)) {
                    folders.emplace_back(std::string(text.substr(start, end - start)));
                    start = end + 1;
                }
                return folders;
            },
        .encode =
            [](const std::vector<fs::path>& folders) {
                std::string text;
                for (const auto& folder : folders) {
                    text += folder.native();
                    text += '\0';
                }
                return text;
            },
    };
}

NotedFolderRecord::NotedFolderRecord(fs::path file, FolderListFormat format, std::string noteAction)
    : m_file(std::move(file)), m_format(std::move(format)), m_noteAction(std::move(noteAction))
{
}

std::vector<fs::path> NotedFolderRecord::readLocked() const
{
    // A file that cannot be read within these limits reads as no folders.
    auto text = readRegularFile(AT_FDCWD, m_file.string(), kMaximumFileSize, FinalLinkRead::refuse);
    if (!text)
        return {};
    auto folders = m_format.decode(*text);
    // Only absolute paths of our own making; anything else in the file is dropped.
    std::erase_if(folders, [](const fs::path& folder) { return !folder.native().starts_with('/'); });
    return folders;
}

SysResult<void> NotedFolderRecord::writeLocked(const std::vector<fs::path>& folders) const
{
    if (auto made = makeFolders(m_file.parent_path()); !made)
        return made;
    return writeFileAtomically(m_file, m_format.encode(folders), {.mode = 0600, .exactMode = true});
}

std::vector<fs::path> NotedFolderRecord::folders() const
{
    std::lock_guard lock(m_mutex);
    return readLocked();
}

SysResult<void> NotedFolderRecord::note(const fs::path& folder)
{
    if (!folder.is_absolute())
        return sysFailure(m_noteAction, EINVAL);
    fs::path normal = folder.lexically_normal();
    std::lock_guard lock(m_mutex);
    // m_notedHere remembers every folder noted through this object, even one already in the file,
    // so sweep never clears it.
    if (std::find(m_notedHere.begin(), m_notedHere.end(), normal) == m_notedHere.end())
        m_notedHere.push_back(normal);
    auto folders = readLocked();
    if (std::find(folders.begin(), folders.end(), normal) != folders.end())
        return {};
    folders.push_back(normal);
    // With more entries than the limit, the erase removes the oldest from the front and keeps the
    // newest kMaximumFolders, the new entry last.
    if (folders.size() > kMaximumFolders)
        folders.erase(folders.begin(), folders.end() - static_cast<std::ptrdiff_t>(kMaximumFolders));
    return writeLocked(folders);
}

std::int64_t NotedFolderRecord::sweep(std::string_view leftoverPrefix,
                                      const std::function<std::int64_t(const fs::path&)>& sweepFolder)
{
    std::vector<fs::path> swept = folders();
    std::int64_t removed = 0;
    std::vector<fs::path> cleared;
    // Unlocked: a slow drive must not hold up a note meanwhile.
    for (const auto& folder : swept) {
        removed += sweepFolder(folder);
        if (leftoversIn(folder, leftoverPrefix) == Leftovers::none)
            cleared.push_back(folder);
    }
    if (cleared.empty())
        return removed;
    std::lock_guard lock(m_mutex);
    // The file is read again under the lock, so folders noted while the sweep ran are kept.
    auto current = readLocked();
    auto kept = current;
    // Something may have been started in a cleared folder since it was listed.
    std::erase_if(kept, [&](const fs::path& folder) {
        return std::find(cleared.begin(), cleared.end(), folder) != cleared.end()
               && std::find(m_notedHere.begin(), m_notedHere.end(), folder) == m_notedHere.end();
    });
    // The rewrite is skipped when nothing was dropped, and a failed rewrite is ignored.
    if (kept != current)
        (void)writeLocked(kept); // an entry left behind is swept again next time
    return removed;
}

} // namespace kestrova::base
