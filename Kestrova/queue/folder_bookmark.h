// A bookmark of a folder that finds it again after it was renamed or moved nearby: the
// folder's path plus its device and inode (with the birth time and the kernel's file handle
// where the file system has them), stored as JSON {"path", "fsid", "ino", "btime", "handle"}.
#pragma once

#include "kestrova_base/log/sys_error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace kestrova::app {

using BookmarkData = std::vector<std::uint8_t>;

struct FolderBookmarkResolution {
    std::filesystem::path folder;
    // The bookmark no longer describes the folder (new name, or another folder at the old
    // path): make a new one from `folder`.
    bool stale = false;
    bool operator==(const FolderBookmarkResolution&) const = default;
};

// Any thread. The bookmark of the folder at `folder` (an absolute path; a final link is
// followed, so the identity is the folder's own). Fails with the stat error, ENOTDIR when
// it is not a folder, EINVAL for a relative path or one that is not UTF-8 (the preferences
// and the bookmark keep text only).
[[nodiscard]] base::SysResult<BookmarkData> makeFolderBookmark(const std::filesystem::path& folder);

// Any thread; never mounts anything. In order:
//  - the stored path names the same folder (every part of its identity): that path, not stale;
//  - another folder is at the path: that path, stale;
//  - otherwise the folder is looked for among the entries of the old parent, then of the
//    old grandparent (renamed in place, or moved up one level): found, stale;
//  - otherwise, or for data that is no bookmark: none.
std::optional<FolderBookmarkResolution> resolveFolderBookmark(const BookmarkData& data);

} // namespace kestrova::app
