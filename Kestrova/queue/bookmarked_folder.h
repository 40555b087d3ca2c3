// A chosen folder kept under two preference keys: its path, used as it stands, and its bookmark,
// which finds the folder again after a rename or move. Conversions and transcripts each keep one.
#pragma once

#include "Kestrova/queue/folder_bookmark.h"
#include "kestrova_base/log/sys_error.h"
#include "presets_model/preferences.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrova::app {

// The generation and every write of a folder's keys made by a resolution, a refresh or a folder
// choice happen under `lock`; it is never held across resolving or making a bookmark.
struct BookmarkedFolderRefreshState {
    using Resolver = std::function<std::optional<FolderBookmarkResolution>(const BookmarkData&)>;

    std::mutex lock;
    // Used instead of resolveFolderBookmark when set; the application never sets it.
    Resolver resolver;
    // Grows by one for each resolution that may write back, each refresh and each folder choice;
    // a write-back happens only while it still holds the value it took, so the newest wins.
    std::uint64_t generation = 0;
};

class BookmarkedFolder {
public:
    enum class Problem { notSet, gone };
    using BookmarkMaker = std::function<base::SysResult<BookmarkData>(const std::filesystem::path&)>;

    BookmarkedFolder(BookmarkedFolderRefreshState& state, std::string_view bookmarkKey, std::string_view pathKey)
        : m_state(state), m_bookmarkKey(bookmarkKey), m_pathKey(pathKey)
    {
    }

    // The stored path as it stands; without one the bookmark is resolved and its path (and a
    // stale bookmark made anew) written back, unless a newer choice or refresh came first.
    std::variant<std::filesystem::path, Problem> resolve(presets::Preferences& preferences) const;

    std::uint64_t nextGeneration() const;
    std::optional<BookmarkData> storedBookmark(const presets::PreferenceSource& preferences) const;

    // The background half: resolves `data` and rewrites the path, or a stale bookmark made anew
    // with `makeBookmark`, while `generation` is still current. A stale bookmark that cannot be
    // renewed writes nothing.
    void refresh(presets::Preferences& preferences, const BookmarkData& data, const BookmarkMaker& makeBookmark,
                 std::uint64_t generation) const;

    // Writes the bookmark, then the path; false (nothing written) when the path is not storable
    // text. The caller holds the state's lock and has advanced the generation.
    bool store(presets::Preferences& preferences, const BookmarkData& bookmark,
               const std::filesystem::path& folder) const;
    // A newly chosen folder: under the lock, advances the generation and stores it.
    bool storeChosen(presets::Preferences& preferences, const BookmarkData& bookmark,
                     const std::filesystem::path& folder) const;
    // The stored path when it is a text and not empty.
    std::optional<std::string> storedPath(const presets::PreferenceSource& preferences) const;

private:
    std::optional<FolderBookmarkResolution> resolveStored(const BookmarkData& data) const;
    void writePathIfCurrent(presets::Preferences& preferences, std::uint64_t generation,
                            const std::filesystem::path& folder) const;
    void storeIfCurrent(presets::Preferences& preferences, std::uint64_t generation, const BookmarkData& bookmark,
                        const std::filesystem::path& folder) const;

    BookmarkedFolderRefreshState& m_state;
    std::string_view m_bookmarkKey;
    std::string_view m_pathKey;
};

} // namespace kestrova::app
