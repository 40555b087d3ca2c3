/*
 * Decides where conversions write from the stored output mode, and keeps the custom folder's
 * bookmark current. Every custom-folder operation goes through a BookmarkedFolder built on the one
 * process-wide OutputDestinationRefreshState and the same bookmark and path keys. A bookmark
 * refresh runs on a thread of the caller's OwnedThreads and is tracked by a BookmarkRefreshTask,
 * whose shared state lets any copy wait for the finish, poll it, or be called back at it.
 */
#include "Kestrova/queue/output_destination.h"

#include "Kestrova/queue/output_mode.h"

#include <thread>

namespace kestrova::app {

namespace {

std::string problemText(OutputFolderProblem problem)
{
    return std::string(base::messageIn(kOutputFolderProblemMessages, problem));
}

BookmarkedFolder outputFolder()
{
    // Built anew on each call, but every instance uses the same shared refresh state and the same
    // two preference keys.
    return BookmarkedFolder(OutputDestinationRefreshState::shared(), kOutputFolderBookmarkKey, kOutputFolderPathKey);
}

OutputDestination::Resolution resolveCustomFolder(presets::Preferences& preferences)
{
    std::variant<std::filesystem::path, BookmarkedFolder::Problem> resolved = outputFolder().resolve(preferences);
    if (const auto* folder = std::get_if<std::filesystem::path>(&resolved))
        return OutputDestination::Folder{*folder};
    // Every problem other than notSet is reported as the folder being gone.
    return OutputDestination::Unavailable{problemText(std::get<BookmarkedFolder::Problem>(resolved)
                                                              == BookmarkedFolder::Problem::notSet
                                                          ? OutputFolderProblem::notSet
                                                          : OutputFolderProblem::gone)};
}

} // namespace

OutputDestinationRefreshState& OutputDestinationRefreshState::shared()
{
    // A function-local static is initialised once, even when the first calls come from several
    // threads.
    static OutputDestinationRefreshState state;
    return state;
}

// Copies share one State, so the copy captured by the refresh thread finishes the task returned to
// the caller.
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
        // The check and the push happen under one lock, so a finish between them cannot lose the
        // callback. An already finished task runs fn at once, on the calling thread and outside
        // the lock.
        if (!m_state->finished) {
            m_state->waiters.push_back(std::move(fn));
            return;
        }
    }
    fn();
}

void BookmarkRefreshTask::markFinished() const
{
    // Waiters are swapped out under the lock and run after it is released, on the thread that
    // finishes the task. A waiter can therefore call back into the task without blocking on the
    // mutex.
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

std::optional<std::filesystem::path> OutputDestination::folderOf(const Resolution& resolution)
{
    if (const auto* folder = std::get_if<Folder>(&resolution))
        return folder->url;
    return std::nullopt;
}

OutputDestination::Resolution OutputDestination::resolve(const std::optional<std::filesystem::path>& chosenFolder,
                                                         presets::Preferences& preferences)
{
    std::optional<std::string> raw = preferences.stringValue(kOutputModeKey);
    std::optional<OutputMode> mode = raw ? outputModeFromRawValue(*raw) : std::nullopt;
    // A missing or unrecognised mode reads as sameFolder, and askEachTime without a chosen folder
    // falls back to the same folder too.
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
                                                                      base::OwnedThreads& threads)
{
    const BookmarkedFolder folder = outputFolder();
    // The generation is taken on the calling thread before the thread starts, and it goes with the
    // stored bookmark into folder.refresh.
    const std::uint64_t generation = folder.nextGeneration();
    std::optional<BookmarkData> data = folder.storedBookmark(*preferences);
    // With no stored bookmark nothing is refreshed and no thread starts; callers such as
    // refreshedStoredPath then answer at once.
    if (!data)
        return std::nullopt;
    BookmarkRefreshTask task;
    // A thread of `threads`: the launch refresh is dropped by its caller and must not be joined
    // on the GUI thread until quitting. It holds the preferences for as long as it runs.
    threads.start([task, folder, preferences = std::move(preferences), data = std::move(*data),
                   makeBookmark = std::move(makeBookmark), generation] {
        folder.refresh(*preferences, data, makeBookmark, generation);
        // Marked finished only after refresh returns, so waiters that read the stored path see the
        // result of this refresh.
        task.markFinished();
    });
    return task;
}

base::SysResult<BookmarkData> OutputDestination::defaultBookmarkData(const std::filesystem::path& folder)
{
    return makeFolderBookmark(folder);
}

bool OutputDestination::storeChosenFolder(presets::Preferences& preferences, const BookmarkData& bookmark,
                                          const std::filesystem::path& folder)
{
    return outputFolder().storeChosen(preferences, bookmark, folder);
}

std::optional<std::string> OutputDestination::storedFolderPath(const presets::PreferenceSource& preferences)
{
    return outputFolder().storedPath(preferences);
}

void OutputDestination::chooseFolder(FolderChooser& chooser, const std::string& message,
                                     const std::optional<std::filesystem::path>& startFolder, FolderChooser::Done done)
{
    chooser.chooseFolder(message, startFolder, std::move(done));
}

} // namespace kestrova::app
