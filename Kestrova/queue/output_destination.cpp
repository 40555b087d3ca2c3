#include "Kestrova/queue/output_destination.h"

#include "Kestrova/queue/output_mode.h"

#include <thread>

namespace kestrova::app {

namespace {

std::string problemText(OutputFolderProblem problem)
{
    return std::string(engine::messageIn(kOutputFolderProblemMessages, problem));
}

std::optional<BookmarkData> storedBookmark(const presets::PreferenceSource& preferences)
{
    return preferences.dataValue(kOutputFolderBookmarkKey);
}

// The resolver of the refresh state, or the platform's.
std::optional<FolderBookmarkResolution> resolveStored(OutputDestinationRefreshState& state, const BookmarkData& data)
{
    OutputDestinationRefreshState::Resolver resolver;
    {
        std::lock_guard lock(state.lock);
        resolver = state.resolver;
    }
    return resolver ? resolver(data) : resolveFolderBookmark(data);
}

std::uint64_t nextGeneration(OutputDestinationRefreshState& state)
{
    std::lock_guard lock(state.lock);
    return ++state.generation;
}

// Writes the resolved path only when no newer refresh or folder choice has begun.
void writePathIfCurrent(OutputDestinationRefreshState& state, presets::Preferences& preferences,
                        std::uint64_t generation, const std::filesystem::path& folder)
{
    std::lock_guard lock(state.lock);
    if (state.generation == generation)
        preferences.set(std::string(kOutputFolderPathKey), folder.string());
}

void storeIfCurrent(OutputDestinationRefreshState& state, presets::Preferences& preferences, std::uint64_t generation,
                    const BookmarkData& bookmark, const std::filesystem::path& folder)
{
    std::lock_guard lock(state.lock);
    if (state.generation == generation)
        OutputDestination::storeFolder(preferences, bookmark, folder);
}

OutputDestination::Resolution resolveCustomFolder(presets::Preferences& preferences)
{
    if (std::optional<std::string> path = OutputDestination::storedFolderPath(preferences))
        return OutputDestination::Folder{std::filesystem::path(*path)};

    OutputDestinationRefreshState& state = OutputDestinationRefreshState::shared();
    const std::uint64_t generation = nextGeneration(state);
    std::optional<BookmarkData> data = storedBookmark(preferences);
    if (!data)
        return OutputDestination::Unavailable{problemText(OutputFolderProblem::notSet)};
    std::optional<FolderBookmarkResolution> resolved = resolveStored(state, *data);
    if (!resolved)
        return OutputDestination::Unavailable{problemText(OutputFolderProblem::gone)};
    if (resolved->stale) {
        // A bookmark that cannot be renewed is not an error: the folder was still found.
        if (auto renewed = OutputDestination::defaultBookmarkData(resolved->folder))
            storeIfCurrent(state, preferences, generation, *renewed, resolved->folder);
    }
    writePathIfCurrent(state, preferences, generation, resolved->folder);
    return OutputDestination::Folder{resolved->folder};
}

void runRefresh(const std::shared_ptr<presets::Preferences>& preferences, const BookmarkData& data,
                const OutputDestination::BookmarkMaker& makeBookmark, std::uint64_t generation)
{
    OutputDestinationRefreshState& state = OutputDestinationRefreshState::shared();
    std::optional<FolderBookmarkResolution> resolved = resolveStored(state, data);
    if (!resolved)
        return;
    if (!resolved->stale) {
        writePathIfCurrent(state, *preferences, generation, resolved->folder);
        return;
    }
    // NOTE: unlike resolve, a refresh that cannot renew a stale bookmark writes nothing.
    platform::SysResult<BookmarkData> renewed = makeBookmark(resolved->folder);
    if (renewed)
        storeIfCurrent(state, *preferences, generation, *renewed, resolved->folder);
}

} // namespace

OutputDestinationRefreshState& OutputDestinationRefreshState::shared()
{
    static OutputDestinationRefreshState state;
    return state;
}

BookmarkRefreshTask::BookmarkRefreshTask() : m_state(std::make_shared<State>()) {}

void BookmarkRefreshTask::wait() const
{
    std::unique_lock lock(m_state->mutex);
    m_state->finishedChanged.wait(lock, [&] { return m_state->finished; });
}

bool BookmarkRefreshTask::isFinished() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->finished;
}

void BookmarkRefreshTask::whenFinished(std::function<void()> fn) const
{
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->finished) {
            m_state->waiters.push_back(std::move(fn));
            return;
        }
    }
    fn();
}

void BookmarkRefreshTask::markFinished() const
{
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->finished = true;
        waiters.swap(m_state->waiters);
    }
    m_state->finishedChanged.notify_all();
    for (auto& waiter : waiters)
        waiter();
}

OutputDestination::Resolution OutputDestination::resolve(const std::optional<std::filesystem::path>& chosenFolder,
                                                         presets::Preferences& preferences)
{
    std::optional<std::string> raw = preferences.stringValue(kOutputModeKey);
    std::optional<OutputMode> mode = raw ? outputModeFromRawValue(*raw) : std::nullopt;
    switch (mode.value_or(OutputMode::sameFolder)) {
    case OutputMode::sameFolder:
        return SameFolder{};
    case OutputMode::askEachTime:
        if (chosenFolder)
            return Folder{*chosenFolder};
        return SameFolder{};
    case OutputMode::customFolder:
        return resolveCustomFolder(preferences);
    }
    return SameFolder{};
}

std::optional<BookmarkRefreshTask> OutputDestination::refreshBookmark(std::shared_ptr<presets::Preferences> preferences,
                                                                      BookmarkMaker makeBookmark,
                                                                      OwnedThreads& threads)
{
    const std::uint64_t generation = nextGeneration(OutputDestinationRefreshState::shared());
    std::optional<BookmarkData> data = storedBookmark(*preferences);
    if (!data)
        return std::nullopt;
    BookmarkRefreshTask task;
    // A thread of `threads`: the launch refresh is dropped by its caller and must not be joined
    // on the GUI thread until quitting. It holds the preferences for as long as it runs.
    threads.start([task, preferences = std::move(preferences), data = std::move(*data),
                 makeBookmark = std::move(makeBookmark), generation] {
        runRefresh(preferences, data, makeBookmark, generation);
        task.markFinished();
    });
    return task;
}

platform::SysResult<BookmarkData> OutputDestination::defaultBookmarkData(const std::filesystem::path& folder)
{
    return makeFolderBookmark(folder);
}

bool OutputDestination::storeFolder(presets::Preferences& preferences, const BookmarkData& bookmark,
                                    const std::filesystem::path& folder)
{
    presets::PreferenceValue path(folder.string());
    // Both keys or neither: a bookmark without its path would send resolve down another road.
    if (!path.isStorable())
        return false;
    return preferences.set(std::string(kOutputFolderBookmarkKey), presets::PreferenceValue(bookmark))
        && preferences.set(std::string(kOutputFolderPathKey), std::move(path));
}

bool OutputDestination::storeChosenFolder(presets::Preferences& preferences, const BookmarkData& bookmark,
                                          const std::filesystem::path& folder)
{
    OutputDestinationRefreshState& state = OutputDestinationRefreshState::shared();
    std::lock_guard lock(state.lock);
    ++state.generation;
    return storeFolder(preferences, bookmark, folder);
}

std::optional<std::string> OutputDestination::storedFolderPath(const presets::PreferenceSource& preferences)
{
    std::optional<std::string> path = preferences.stringValue(kOutputFolderPathKey);
    if (!path || path->empty())
        return std::nullopt;
    return path;
}

void OutputDestination::chooseFolder(FolderChooser& chooser, const std::string& message,
                                     const std::optional<std::filesystem::path>& startFolder, FolderChooser::Done done)
{
    chooser.chooseFolder(message, startFolder, std::move(done));
}

} // namespace kestrova::app
