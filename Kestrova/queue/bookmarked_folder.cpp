/*
 * Keeps a chosen folder in two preference keys and finds it again. resolve returns a stored path
 * as it stands and otherwise resolves the stored bookmark; refresh does the same resolution for a
 * caller that took a generation beforehand. Write-backs from resolve and refresh go through
 * writePathIfCurrent or storeIfCurrent, which compare the generation under the shared lock. A
 * resolution or refresh that started before a newer folder choice therefore writes nothing.
 * storeChosen advances the generation itself, so any pending write-back loses to it.
 */
#include "Kestrova/queue/bookmarked_folder.h"

namespace kestrova::app {

std::optional<FolderBookmarkResolution> BookmarkedFolder::resolveStored(const BookmarkData& data) const
{
    // The resolver is copied under the lock and called outside it, so a slow resolution never
    // holds the lock.
    BookmarkedFolderRefreshState::Resolver resolver;
    {
        std::lock_guard lock(m_state.lock);
        resolver = m_state.resolver;
    }
    return resolver ? resolver(data) : resolveFolderBookmark(data);
}

std::uint64_t BookmarkedFolder::nextGeneration() const
{
    std::lock_guard lock(m_state.lock);
    // Pre-increment: the first value handed out is 1, and each call gives a new value.
    return ++m_state.generation;
}

std::optional<BookmarkData> BookmarkedFolder::storedBookmark(const presets::PreferenceSource& preferences) const
{
    return preferences.dataValue(m_bookmarkKey);
}

void BookmarkedFolder::writePathIfCurrent(presets::Preferences& preferences, std::uint64_t generation,
                                          const std::filesystem::path& folder) const
{
    std::lock_guard lock(m_state.lock);
    // A later nextGeneration or storeChosen has moved the value on, so this older result is
    // dropped.
    if (m_state.generation == generation)
        preferences.set(std::string(m_pathKey), presets::PreferenceValue(folder.string()));
}

void BookmarkedFolder::storeIfCurrent(presets::Preferences& preferences, std::uint64_t generation,
                                      const BookmarkData& bookmark, const std::filesystem::path& folder) const
{
    std::lock_guard lock(m_state.lock);
    if (m_state.generation == generation)
        store(preferences, bookmark, folder);
}

std::variant<std::filesystem::path, BookmarkedFolder::Problem> BookmarkedFolder::resolve(
    presets::Preferences& preferences) const
{
    // A stored path returns at once, without reading the bookmark or taking a generation.
    if (std::optional<std::string> path = storedPath(preferences))
        return std::filesystem::path(*path);

    // Taken before the bookmark is read, so a folder chosen while resolving makes this write-back
    // stale.
    const std::uint64_t generation = nextGeneration();
    std::optional<BookmarkData> data = storedBookmark(preferences);
    if (!data)
        return Problem::notSet;
    std::optional<FolderBookmarkResolution> resolved = resolveStored(*data);
    if (!resolved)
        return Problem::gone;
    if (resolved->stale) {
        // A bookmark that cannot be renewed is not an error: the folder was still found.
        if (auto renewed = makeFolderBookmark(resolved->folder))
            storeIfCurrent(preferences, generation, *renewed, resolved->folder);
    }
    // Also runs when renewal failed, so the found path is still recorded and the next resolve
    // returns at the stored-path check.
    writePathIfCurrent(preferences, generation, resolved->folder);
    return resolved->folder;
}

void BookmarkedFolder::refresh(presets::Preferences& preferences, const BookmarkData& data,
                               const BookmarkMaker& makeBookmark, std::uint64_t generation) const
{
    std::optional<FolderBookmarkResolution> resolved = resolveStored(data);
    // A folder that cannot be found leaves both keys as they were.
    if (!resolved)
        return;
    if (!resolved->stale) {
        writePathIfCurrent(preferences, generation, resolved->folder);
        return;
    }
    // Unlike resolve, a failed renewal here writes nothing, not even the path.
    if (base::SysResult<BookmarkData> renewed = makeBookmark(resolved->folder))
        storeIfCurrent(preferences, generation, *renewed, resolved->folder);
}

bool BookmarkedFolder::store(presets::Preferences& preferences, const BookmarkData& bookmark,
                             const std::filesystem::path& folder) const
{
    presets::PreferenceValue path(folder.string());
    // Both keys or neither: a bookmark without its path would be resolved anew at every run.
    if (!path.isStorable())
        return false;
    // The && writes the path only after the bookmark was set.
    return preferences.set(std::string(m_bookmarkKey), presets::PreferenceValue(bookmark))
        && preferences.set(std::string(m_pathKey), std::move(path));
}

bool BookmarkedFolder::storeChosen(presets::Preferences& preferences, const BookmarkData& bookmark,
                                   const std::filesystem::path& folder) const
{
    std::lock_guard lock(m_state.lock);
    // Advancing and storing under one lock leaves no gap for an older write-back to land between
    // them.
    ++m_state.generation;
    return store(preferences, bookmark, folder);
}

std::optional<std::string> BookmarkedFolder::storedPath(const presets::PreferenceSource& preferences) const
{
    std::optional<std::string> path = preferences.stringValue(m_pathKey);
    // An empty text is treated as unset, so resolve falls through to the bookmark.
    if (!path || path->empty())
        return std::nullopt;
    return path;
}

} // namespace kestrova::app
