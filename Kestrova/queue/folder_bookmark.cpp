#include "Kestrova/queue/folder_bookmark.h"

#include "kestrova_base/text/utf8_text.h"
#include "kestrova_base/files/file_identity.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/json/bounded_json.h"
#include "kestrova_base/json/strict_json.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <string>

namespace kestrova::app {

namespace {

using base::SysResult;
using base::sysFailure;

// A bookmark is a few hundred bytes; anything far larger is not one of ours.
constexpr std::size_t kMaxBookmarkBytes = 64 * 1024;
// Bounds the search in one folder, since resolving may run on the GUI thread.
constexpr std::size_t kMaxEntriesSearched = 10'000;

// Inode numbers are reused at once on ext4, and a new folder created in the same clock tick
// even shares the birth time: a folder made beside a removed one could pass for it. The
// file handle carries the inode's generation, which tells them apart.
struct FolderIdentity {
    base::FileIdentity object;          // stored as "fsid" and "ino"
    std::optional<std::int64_t> btime;  // nanoseconds, where the file system keeps one
    std::optional<std::string> handle;  // hex of name_to_handle_at, where it is supported

    // Whatever either side lacks is not compared.
    bool matches(const FolderIdentity& found) const
    {
        return object == found.object && (!btime || !found.btime || *btime == *found.btime)
            && (!handle || !found.handle || *handle == *found.handle);
    }
};

struct StoredBookmark {
    std::filesystem::path path;
    FolderIdentity identity;
};

struct FolderStat {
    bool isFolder = false;
    FolderIdentity identity;
};

// Lexically normal, without a trailing separator ("/a/b/" names the folder "/a/b").
std::filesystem::path normalizedFolderPath(const std::filesystem::path& path)
{
    std::filesystem::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

// The kernel's handle of the file (type and bytes as hex), none where the file system has
// none. Only ever asked for a folder statx has already seen, so it mounts nothing new.
std::optional<std::string> fileHandle(int dirFd, const std::string& path, int flags)
{
    std::vector<unsigned char> buffer(sizeof(struct file_handle) + MAX_HANDLE_SZ);
    auto* handle = reinterpret_cast<struct file_handle*>(buffer.data());
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    const int follow = (flags & AT_SYMLINK_NOFOLLOW) ? 0 : AT_SYMLINK_FOLLOW;
    if (base::retryOnEintr([&] { return ::name_to_handle_at(dirFd, path.c_str(), handle, &mountId, follow); }) != 0)
        return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    const auto type = static_cast<std::uint32_t>(handle->handle_type);
    for (int shift = 28; shift >= 0; shift -= 4)
        text += kHex[(type >> shift) & 0xF];
    text += ':';
    for (unsigned i = 0; i < handle->handle_bytes; ++i) {
        text += kHex[handle->f_handle[i] >> 4];
        text += kHex[handle->f_handle[i] & 0xF];
    }
    return text;
}

// statx that never triggers an automount; the platform layer has no wrapper that reports the
// birth time.
[[nodiscard]] SysResult<FolderStat> statFolder(int dirFd, const std::string& path, int flags)
{
    struct statx st {};
    const unsigned mask = STATX_TYPE | STATX_INO | STATX_BTIME;
    if (base::retryOnEintr([&] { return ::statx(dirFd, path.c_str(), flags | AT_NO_AUTOMOUNT, mask, &st); }) != 0)
        return sysFailure("statx");
    FolderStat result;
    result.isFolder = S_ISDIR(st.stx_mode);
    result.identity.object = base::FileIdentity::of(st);
    if (st.stx_mask & STATX_BTIME)
        result.identity.btime = std::int64_t{st.stx_btime.tv_sec} * 1'000'000'000 + st.stx_btime.tv_nsec;
    return result;
}

// Whether the folder statx found at `path` is the bookmarked one; its handle is asked for
// only when everything else already matches.
bool isBookmarkedFolder(const FolderIdentity& stored, int dirFd, const std::string& path, int flags, FolderStat found)
{
    if (!found.isFolder || !stored.matches(found.identity))
        return false;
    if (stored.handle)
        found.identity.handle = fileHandle(dirFd, path, flags);
    return stored.matches(found.identity);
}

std::optional<std::uint64_t> readUnsigned(const nlohmann::json& object, std::string_view key)
{
    const nlohmann::json* value = base::strict_json::member(object, key);
    if (!value || !value->is_number_unsigned())
        return std::nullopt;
    return value->get<std::uint64_t>();
}

std::optional<StoredBookmark> decode(const BookmarkData& data)
{
    if (data.empty() || data.size() > kMaxBookmarkBytes)
        return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    nlohmann::json json = base::parseBoundedJson(text, {.maxBytes = kMaxBookmarkBytes, .maxDepth = 8})
                              .value_or(nlohmann::json(nlohmann::json::value_t::discarded));
    if (!json.is_object())
        return std::nullopt;
    std::optional<std::string> path;
    if (!base::strict_json::readText(json, "path", path) || !path || path->empty() || path->front() != '/'
        || path->find('\0') != std::string::npos)
        return std::nullopt;
    std::optional<std::uint64_t> fsid = readUnsigned(json, "fsid");
    std::optional<std::uint64_t> ino = readUnsigned(json, "ino");
    std::optional<std::int64_t> btime;
    std::optional<std::string> handle;
    if (!fsid || !ino || !base::strict_json::readInt(json, "btime", btime)
        || !base::strict_json::readText(json, "handle", handle))
        return std::nullopt;
    return StoredBookmark{normalizedFolderPath(*path), {{*fsid, *ino}, btime, handle}};
}

// The entry of `folder` that is the bookmarked folder itself. Links are not followed: a
// link to the folder is not where it went.
std::optional<std::filesystem::path> findAmongEntries(const std::filesystem::path& folder, const FolderIdentity& identity)
{
    SysResult<base::UniqueFd> fd = base::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!fd)
        return std::nullopt;
    SysResult<std::vector<std::string>> names = base::listDirectory(fd->get());
    if (!names)
        return std::nullopt;
    std::size_t searched = 0;
    for (const std::string& name : *names) {
        if (++searched > kMaxEntriesSearched)
            break;
        SysResult<FolderStat> st = statFolder(fd->get(), name, AT_SYMLINK_NOFOLLOW);
        if (st && isBookmarkedFolder(identity, fd->get(), name, AT_SYMLINK_NOFOLLOW, *st))
            return folder / name;
    }
    return std::nullopt;
}

} // namespace

SysResult<BookmarkData> makeFolderBookmark(const std::filesystem::path& folder)
{
    const std::string path = normalizedFolderPath(folder).string();
    if (!folder.is_absolute() || !base::isValidUtf8(path))
        return sysFailure("bookmark", EINVAL);
    SysResult<FolderStat> st = statFolder(AT_FDCWD, path, 0);
    if (!st)
        return std::unexpected(st.error());
    if (!st->isFolder)
        return sysFailure("bookmark", ENOTDIR);
    FolderIdentity identity = st->identity;
    identity.handle = fileHandle(AT_FDCWD, path, 0);
    nlohmann::json json = {{"path", path}, {"fsid", identity.object.device}, {"ino", identity.object.inode}};
    if (identity.btime)
        json["btime"] = *identity.btime;
    if (identity.handle)
        json["handle"] = *identity.handle;
    const std::string text = json.dump();
    return BookmarkData(text.begin(), text.end());
}

std::optional<FolderBookmarkResolution> resolveFolderBookmark(const BookmarkData& data)
{
    std::optional<StoredBookmark> bookmark = decode(data);
    if (!bookmark)
        return std::nullopt;

    const std::string path = bookmark->path.string();
    SysResult<FolderStat> st = statFolder(AT_FDCWD, path, 0);
    if (st && st->isFolder)
        return FolderBookmarkResolution{bookmark->path, !isBookmarkedFolder(bookmark->identity, AT_FDCWD, path, 0, *st)};

    std::filesystem::path parent = bookmark->path.parent_path();
    std::filesystem::path grandparent = parent.parent_path();
    if (auto found = findAmongEntries(parent, bookmark->identity))
        return FolderBookmarkResolution{*found, true};
    if (grandparent != parent) {
        if (auto found = findAmongEntries(grandparent, bookmark->identity))
            return FolderBookmarkResolution{*found, true};
    }
    return std::nullopt;
}

} // namespace kestrova::app
