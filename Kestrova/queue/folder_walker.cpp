/*
 * Collects video files from folders, recursively. walkFolders checks the starting counts against
 * the limits, then runs one Walk over all top folders, so entry and video counts add up across
 * them. Each top folder's finds are sorted by canonical path before being appended. Walk descends
 * only into real subfolders, skipping hidden names and package-named folders, and counts each
 * listed entry. It stops with a failure on cancellation or at a limit, while folders that cannot
 * be opened or read are passed over.
 */
#include "Kestrova/queue/folder_walker.h"

#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/text/ascii_text.h"
#include "kestrova_base/text/unicode_text.h"
#include "presets_model/video_file_types.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova::app {

namespace {

namespace unicode = base::unicode;

struct DirCloser {
    // closedir also closes the descriptor, which is why walkDirectory releases its UniqueFd once
    // fdopendir succeeds.
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct Entry {
    std::string name;
    // DT_UNKNOWN when the file system leaves d_type unfilled; walkDirectory then stats the entry.
    unsigned char type = DT_UNKNOWN;
};

// Linux has no package metadata: these folders stand for one document each.
bool isPackageName(std::string_view name)
{
    // The suffix test ignores ASCII case; a folder so named is still counted as an entry but never
    // descended.
    return base::endsWithIgnoringAsciiCase(name, ".app") || base::endsWithIgnoringAsciiCase(name, ".photoslibrary");
}

// Every entry of an open folder except "." and ".." and hidden names. A read error ends the
// listing with what was read: enumeration errors are passed over.
std::vector<Entry> readEntries(DIR* dir)
{
    std::vector<Entry> entries;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        // readdir returns null both at the end and on an error; either ends the listing.
        if (!entry)
            break;
        std::string_view name(entry->d_name);
        // Any leading dot skips the name, which also drops "." and "..".
        if (name.empty() || name.front() == '.')
            continue;
        entries.push_back({std::string(name), entry->d_type});
    }
    return entries;
}

class Walk {
public:
    // The counts start from the caller's values, so limits apply to the whole intake, not one
    // walk.
    Walk(const CancelCheck& isCancelled, std::int64_t entries, std::int64_t videos)
        : m_isCancelled(isCancelled), m_entries(entries), m_videos(videos)
    {
    }

    // False when the walk failed; `failure` says why.
    bool walkTopFolder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& found)
    {
        auto fd = base::openAt(AT_FDCWD, folder.native(), O_RDONLY | O_DIRECTORY);
        // A top folder that cannot be opened yields nothing and is not a failure.
        if (!fd)
            return true;
        std::string path = folder.native();
        // Trailing slashes are trimmed, "/a/b//" becoming "/a/b", and "/" becomes empty so that
        // children join as "/name" rather than "//name".
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        if (path == "/")
            path.clear();
        return walkDirectory(std::move(*fd), path, found);
    }

    // Read only after a false return; the default is overwritten by fail.
    FolderIntakeFailure failure = FolderIntakeFailure::cancelled;

private:
    bool fail(FolderIntakeFailure why)
    {
        failure = why;
        return false;
    }

    bool walkDirectory(base::UniqueFd fd, const std::string& path, std::vector<std::filesystem::path>& found)
    {
        DirHandle dir(::fdopendir(fd.get()));
        // On failure the UniqueFd still owns the descriptor and closes it on return.
        if (!dir)
            return true;
        fd.release();
        const int dirFd = ::dirfd(dir.get());
        // The whole listing is read before any descent, so each level keeps one open DIR plus its
        // names in memory.
        for (auto& entry : readEntries(dir.get())) {
            if (m_isCancelled())
                return fail(FolderIntakeFailure::cancelled);
            // Tested before the entry is counted: once the count reaches the limit, the next entry
            // fails even if it would have been skipped.
            if (m_entries >= kIntakeEntryLimit)
                return fail(FolderIntakeFailure::entryLimit);
            unsigned char type = entry.type;
            if (type == DT_UNKNOWN) {
                // Without following links, a link is typed DT_LNK so that isRegularFile follows
                // it; a failed stat leaves DT_UNKNOWN, which neither qualifies nor is descended.
                auto status = base::statAt(dirFd, entry.name, AT_SYMLINK_NOFOLLOW);
                type = status ? static_cast<unsigned char>(IFTODT(status->st_mode))
                              : static_cast<unsigned char>(DT_UNKNOWN);
            }
            // The name test comes first, so links that are not video names are never followed by a
            // stat.
            if (presets::isVideoFileName(entry.name) && isRegularFile(dirFd, entry.name, type)) {
                // The limit fails only when a further video turns up, so exactly kIntakeVideoLimit
                // videos pass.
                if (m_videos >= kIntakeVideoLimit)
                    return fail(FolderIntakeFailure::videoLimit);
                found.emplace_back(path + "/" + entry.name);
                ++m_videos;
            }
            // Every listed entry counts, whether video, folder or anything else.
            ++m_entries;
            // A link to a folder is typed DT_LNK, so links are never descended.
            if (type != DT_DIR || isPackageName(entry.name))
                continue;
            // O_NOFOLLOW: a folder swapped for a link after listing is not descended either.
            auto child = base::openAt(dirFd, entry.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (!child)
                continue;
            // A failure deep in the tree unwinds every level; the caller then discards what was
            // found.
            if (!walkDirectory(std::move(*child), path + "/" + entry.name, found))
                return false;
        }
        return true;
    }

    // A regular file once links are followed; the listing's type saves the stat for plain
    // files, and FIFOs, sockets and devices never qualify.
    static bool isRegularFile(int dirFd, const std::string& name, unsigned char type)
    {
        if (type == DT_REG)
            return true;
        if (type != DT_LNK)
            return false;
        auto status = base::statAt(dirFd, name, 0);
        return status && S_ISREG(status->st_mode);
    }

    const CancelCheck& m_isCancelled;
    std::int64_t m_entries;
    std::int64_t m_videos;
};

// ASCII is its own decomposition, so most paths need no conversion.
std::string canonicalKey(const std::string& path)
{
    if (std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return path;
    auto decomposed = unicode::canonicalDecomposition(path);
    // When decomposition fails the raw bytes serve as the key.
    if (!decomposed)
        return path;
    return unicode::encode(*decomposed);
}

} // namespace

void sortByCanonicalPath(std::vector<std::filesystem::path>& paths)
{
    // UTF-8 byte order is code point order, so the encoded keys compare as code points.
    std::vector<std::pair<std::string, std::filesystem::path>> keyed;
    keyed.reserve(paths.size());
    for (auto& path : paths)
        keyed.emplace_back(canonicalKey(path.native()), std::move(path));
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        // Paths with the same decomposed key, such as precomposed and decomposed forms of one
        // name, still sort in a fixed order by their raw bytes.
        return a.second.native() < b.second.native();
    });
    for (std::size_t i = 0; i < paths.size(); ++i)
        paths[i] = std::move(keyed[i].second);
}

std::expected<std::vector<std::filesystem::path>, FolderIntakeFailure>
walkFolders(const std::vector<std::filesystem::path>& folders, std::optional<std::int64_t> entryCount,
            std::int64_t videoCount, const CancelCheck& isCancelled)
{
    // Without an entryCount each top folder counts as one entry: three folders start the count at
    // 3.
    const std::int64_t entries = entryCount.value_or(static_cast<std::int64_t>(folders.size()));
    // This test uses > while the walk uses >=, so a start exactly at the limit passes here but
    // fails on the first entry listed.
    if (entries > kIntakeEntryLimit)
        return std::unexpected(FolderIntakeFailure::entryLimit);
    if (videoCount > kIntakeVideoLimit)
        return std::unexpected(FolderIntakeFailure::videoLimit);
    Walk walk(isCancelled, entries, videoCount);
    std::vector<std::filesystem::path> results;
    for (const auto& folder : folders) {
        if (isCancelled())
            return std::unexpected(FolderIntakeFailure::cancelled);
        std::vector<std::filesystem::path> found;
        if (!walk.walkTopFolder(folder, found))
            return std::unexpected(walk.failure);
        // Sorting happens per top folder, so results keep the order of `folders` and are sorted
        // only within each.
        sortByCanonicalPath(found);
        results.insert(results.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    // A cancel that arrives after the last folder still wins over the collected results.
    if (isCancelled())
        return std::unexpected(FolderIntakeFailure::cancelled);
    return results;
}

std::expected<std::vector<std::filesystem::path>, FolderIntakeFailure>
walkFolders(const std::vector<std::filesystem::path>& folders, std::optional<std::int64_t> entryCount,
            std::int64_t videoCount, std::stop_token stop)
{
    return walkFolders(folders, entryCount, videoCount, [&stop] { return stop.stop_requested(); });
}

std::expected<std::vector<std::filesystem::path>, FolderIntakeFailure>
walkFolders(const std::vector<std::filesystem::path>& folders, std::optional<std::int64_t> entryCount,
            std::int64_t videoCount, const base::CancelToken& cancel)
{
    return walkFolders(folders, entryCount, videoCount, [&cancel] { return cancel.isCancelled(); });
}

} // namespace kestrova::app
