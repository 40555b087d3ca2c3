#include "Kestrova/queue/folder_bookmark.h"

#include "converter_engine/platform/sys_file.h"
#include "converter_engine/strict_json.h"
#include "converter_engine/utf8_text.h"

#include <fcntl.h>

#include <nlohmann/json.hpp>

#include <string>

namespace kestrova::app {

namespace {

using platform::SysResult;
using platform::sysFailure;

// A bookmark is a few hundred bytes; anything far larger is not one of ours.
constexpr std::size_t kMaxBookmarkBytes = 64 * 1024;
// Bounds the search in one folder, since resolving may run on the GUI thread.
constexpr std::size_t kMaxEntriesSearched = 10'000;

struct FolderIdentity {
    std::uint64_t fsid = 0;
    std::uint64_t ino = 0;
    bool operator==(const FolderIdentity&) const = default;
};

struct StoredBookmark {
    std::filesystem::path path;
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

FolderIdentity identityOf(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<std::uint64_t> readUnsigned(const nlohmann::json& object, std::string_view key)
{
    const nlohmann::json* value = engine::strict_json::member(object, key);
    if (!value || !value->is_number_unsigned())
        return std::nullopt;
    return value->get<std::uint64_t>();
}

std::optional<StoredBookmark> decode(const BookmarkData& data)
{
    if (data.empty() || data.size() > kMaxBookmarkBytes)
        return std::nullopt;
    nlohmann::json json = nlohmann::json::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false);
    if (!json.is_object())
        return std::nullopt;
    std::optional<std::string> path;
    if (!engine::strict_json::readText(json, "path", path) || !path || path->empty() || path->front() != '/')
        return std::nullopt;
    std::optional<std::uint64_t> fsid = readUnsigned(json, "fsid");
    std::optional<std::uint64_t> ino = readUnsigned(json, "ino");
    if (!fsid || !ino)
        return std::nullopt;
    return StoredBookmark{normalizedFolderPath(*path), {*fsid, *ino}};
}

// The entry of `folder` that is the bookmarked folder itself. Links are not followed: a
// link to the folder is not where it went.
std::optional<std::filesystem::path> findAmongEntries(const std::filesystem::path& folder, FolderIdentity identity)
{
    SysResult<platform::UniqueFd> fd = platform::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!fd)
        return std::nullopt;
    SysResult<std::vector<std::string>> names = platform::listDirectory(fd->get());
    if (!names)
        return std::nullopt;
    std::size_t searched = 0;
    for (const std::string& name : *names) {
        if (++searched > kMaxEntriesSearched)
            break;
        SysResult<struct stat> st = platform::statAt(fd->get(), name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT);
        if (st && S_ISDIR(st->st_mode) && identityOf(*st) == identity)
            return folder / name;
    }
    return std::nullopt;
}

} // namespace

SysResult<BookmarkData> makeFolderBookmark(const std::filesystem::path& folder)
{
    const std::string path = normalizedFolderPath(folder).string();
    if (!folder.is_absolute() || !engine::isValidUtf8(path))
        return sysFailure("bookmark", EINVAL);
    SysResult<struct stat> st = platform::statAt(AT_FDCWD, path, AT_NO_AUTOMOUNT);
    if (!st)
        return std::unexpected(st.error());
    if (!S_ISDIR(st->st_mode))
        return sysFailure("bookmark", ENOTDIR);
    const FolderIdentity identity = identityOf(*st);
    nlohmann::json json = {{"path", path}, {"fsid", identity.fsid}, {"ino", identity.ino}};
    const std::string text = json.dump();
    return BookmarkData(text.begin(), text.end());
}

std::optional<FolderBookmarkResolution> resolveFolderBookmark(const BookmarkData& data)
{
    std::optional<StoredBookmark> bookmark = decode(data);
    if (!bookmark)
        return std::nullopt;

    SysResult<struct stat> st = platform::statAt(AT_FDCWD, bookmark->path.string(), AT_NO_AUTOMOUNT);
    if (st && S_ISDIR(st->st_mode))
        return FolderBookmarkResolution{bookmark->path, identityOf(*st) != bookmark->identity};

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
