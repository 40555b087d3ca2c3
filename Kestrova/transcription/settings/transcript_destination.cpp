#include "Kestrova/transcription/settings/transcript_destination.h"

namespace kestrova::transcription {

namespace {

using RefreshState = TranscriptDestinationRefreshState;

std::optional<app::FolderBookmarkResolution> resolveStored(RefreshState& state, const app::BookmarkData& data)
{
    RefreshState::Resolver resolver;
    {
        std::lock_guard lock(state.lock);
        resolver = state.resolver;
    }
    return resolver ? resolver(data) : app::resolveFolderBookmark(data);
}

std::uint64_t nextGeneration(RefreshState& state)
{
    std::lock_guard lock(state.lock);
    return ++state.generation;
}

void writePathIfCurrent(RefreshState& state, presets::Preferences& defaults, std::uint64_t generation,
                        const std::filesystem::path& folder)
{
    std::lock_guard lock(state.lock);
    if (state.generation == generation)
        defaults.set(std::string(kTranscriptFolderPathKey), presets::PreferenceValue(folder.string()));
}

void storeIfCurrent(RefreshState& state, presets::Preferences& defaults, std::uint64_t generation,
                    const app::BookmarkData& bookmark, const std::filesystem::path& folder)
{
    std::lock_guard lock(state.lock);
    if (state.generation == generation)
        TranscriptDestination::storeFolder(defaults, bookmark, folder);
}

TranscriptDestination::Resolution resolveCustomFolder(presets::Preferences& defaults)
{
    if (std::optional<std::string> path = TranscriptDestination::folderPath(defaults))
        return TranscriptDestination::Folder{std::filesystem::path(*path)};

    RefreshState& state = RefreshState::shared();
    const std::uint64_t generation = nextGeneration(state);
    std::optional<app::BookmarkData> data = defaults.dataValue(kTranscriptFolderBookmarkKey);
    if (!data)
        return TranscriptDestination::Unavailable{};
    std::optional<app::FolderBookmarkResolution> resolved = resolveStored(state, *data);
    if (!resolved)
        return TranscriptDestination::Unavailable{};
    if (resolved->stale) {
        // The folder was found all the same: a bookmark that cannot be renewed stays as it is.
        if (auto renewed = app::makeFolderBookmark(resolved->folder))
            storeIfCurrent(state, defaults, generation, *renewed, resolved->folder);
    }
    writePathIfCurrent(state, defaults, generation, resolved->folder);
    return TranscriptDestination::Folder{resolved->folder};
}

void runRefresh(presets::Preferences& defaults, const app::BookmarkData& data,
                const TranscriptDestination::BookmarkMaker& makeBookmark, std::uint64_t generation)
{
    RefreshState& state = RefreshState::shared();
    std::optional<app::FolderBookmarkResolution> resolved = resolveStored(state, data);
    if (!resolved)
        return;
    if (!resolved->stale) {
        writePathIfCurrent(state, defaults, generation, resolved->folder);
        return;
    }
    if (platform::SysResult<app::BookmarkData> renewed = makeBookmark(resolved->folder))
        storeIfCurrent(state, defaults, generation, *renewed, resolved->folder);
}

} // namespace

std::string_view rawValue(TranscriptOutputMode mode)
{
    switch (mode) {
    case TranscriptOutputMode::sameFolder: return "sameFolder";
    case TranscriptOutputMode::customFolder: return "customFolder";
    }
    return "sameFolder";
}

std::optional<TranscriptOutputMode> transcriptOutputModeFromRaw(std::string_view raw)
{
    for (TranscriptOutputMode mode : kAllTranscriptOutputModes) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

TranscriptDestinationRefreshState& TranscriptDestinationRefreshState::shared()
{
    static TranscriptDestinationRefreshState state;
    return state;
}

TranscriptDestination::Resolution TranscriptDestination::resolve(presets::Preferences& defaults)
{
    std::optional<std::string> raw = defaults.stringValue(kTranscriptOutputModeKey);
    std::optional<TranscriptOutputMode> mode = raw ? transcriptOutputModeFromRaw(*raw) : std::nullopt;
    if (mode != TranscriptOutputMode::customFolder)
        return SameFolder{};
    return resolveCustomFolder(defaults);
}

std::optional<std::shared_future<void>> TranscriptDestination::refreshBookmark(
    std::shared_ptr<presets::Preferences> defaults, BookmarkMaker makeBookmark, app::OwnedThreads& threads)
{
    const std::uint64_t generation = nextGeneration(RefreshState::shared());
    std::optional<app::BookmarkData> data = defaults->dataValue(kTranscriptFolderBookmarkKey);
    if (!data)
        return std::nullopt;
    auto finished = std::make_shared<std::promise<void>>();
    std::shared_future<void> handle = finished->get_future().share();
    // The thread holds the preferences for as long as it runs.
    threads.start([finished, defaults = std::move(defaults), data = std::move(*data),
                   makeBookmark = std::move(makeBookmark), generation] {
        runRefresh(*defaults, data, makeBookmark, generation);
        finished->set_value();
    });
    return handle;
}

bool TranscriptDestination::storeFolder(presets::Preferences& defaults, const app::BookmarkData& bookmark,
                                        const std::filesystem::path& folder)
{
    presets::PreferenceValue path(folder.string());
    // Both keys or neither: a bookmark without its path would be resolved anew at every run.
    if (!path.isStorable())
        return false;
    return defaults.set(std::string(kTranscriptFolderBookmarkKey), presets::PreferenceValue(bookmark))
        && defaults.set(std::string(kTranscriptFolderPathKey), std::move(path));
}

bool TranscriptDestination::storeChosenFolder(presets::Preferences& defaults, const app::BookmarkData& bookmark,
                                              const std::filesystem::path& folder)
{
    RefreshState& state = RefreshState::shared();
    std::lock_guard lock(state.lock);
    ++state.generation;
    return storeFolder(defaults, bookmark, folder);
}

std::optional<std::string> TranscriptDestination::folderPath(const presets::PreferenceSource& defaults)
{
    std::optional<std::string> path = defaults.stringValue(kTranscriptFolderPathKey);
    if (!path || path->empty())
        return std::nullopt;
    return path;
}

} // namespace kestrova::transcription
