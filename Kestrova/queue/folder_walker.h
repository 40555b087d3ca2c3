// The background walk of dropped folders: the videos they hold, within the intake limits.
#pragma once

#include "kestrova_base/threads/cancel_token.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace kestrova::app {

// Never renumber.
enum class FolderIntakeFailure { videoLimit, entryLimit, cancelled };

// One intake's limits: file and folder entries counted over the dropped items and the walk,
// and videos given directly plus those the walk finds.
inline constexpr std::int64_t kIntakeEntryLimit = 30'000;
inline constexpr std::int64_t kIntakeVideoLimit = 1'000;

// Asked before each folder, before each entry and once at the end; true stops the walk.
using CancelCheck = std::function<bool()>;

// Walks each folder in order (a link to a folder given here is followed) and returns the
// regular files with video names, each folder's list sorted by path after canonical
// decomposition, by code point. Hidden entries are neither visited nor counted; application
// bundles and Photos libraries count as one entry and are not entered; links to folders are
// never descended; a link to a video file counts under its own name; folders that cannot be
// opened are passed over. Only directories are opened; files are at most stat'ed.
// `entryCount` absent means the number of folders. Fails as soon as a limit is passed or the
// walk is cancelled; nothing found so far is returned then. Any thread.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, FolderIntakeFailure>
walkFolders(const std::vector<std::filesystem::path>& folders, std::optional<std::int64_t> entryCount,
            std::int64_t videoCount, const CancelCheck& isCancelled);

[[nodiscard]] std::expected<std::vector<std::filesystem::path>, FolderIntakeFailure>
walkFolders(const std::vector<std::filesystem::path>& folders, std::optional<std::int64_t> entryCount,
            std::int64_t videoCount, std::stop_token stop);

[[nodiscard]] std::expected<std::vector<std::filesystem::path>, FolderIntakeFailure>
walkFolders(const std::vector<std::filesystem::path>& folders, std::optional<std::int64_t> entryCount,
            std::int64_t videoCount, const base::CancelToken& cancel);

// Sorts paths by their code points after canonical decomposition (no locale, case-sensitive);
// names that differ only in normalisation keep a fixed order by their bytes.
void sortByCanonicalPath(std::vector<std::filesystem::path>& paths);

} // namespace kestrova::app
