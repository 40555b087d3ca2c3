// Where the outputs of one intake go, from the "outputMode" preference and the custom folder
// kept as a path and as a bookmark that follows the folder when it is renamed or moved.
#pragma once

#include "Kestrova/queue/bookmarked_folder.h"
#include "Kestrova/queue/folder_bookmark.h"
#include "Kestrova/kit/folder_chooser.h"

#include "kestrova_base/text/message_table.h"
#include "kestrova_base/log/sys_error.h"
#include "kestrova_base/threads/owned_thread.h"
#include "presets_model/preferences.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova::app {

inline constexpr std::string_view kOutputFolderBookmarkKey = "outputFolderBookmark";
inline constexpr std::string_view kOutputFolderPathKey = "outputFolderPath";

// Why the custom folder cannot be used; each value is the user's sentence.
enum class OutputFolderProblem { notSet, gone };

inline constexpr base::MessageText<OutputFolderProblem> kOutputFolderProblemMessages[] = {
    {OutputFolderProblem::notSet, "No output folder is set. Choose one in Settings ▸ General ▸ Output."},
    {OutputFolderProblem::gone, "The output folder is no longer available (was the drive disconnected?). "
                                "Choose a new one in Settings ▸ General ▸ Output."},
};

// The one refresh state of the process. Every field is read and written under `lock`, and
// so is every write of the two folder preferences made by a refresh or a folder choice.
// No other lock is taken while it is held.
struct OutputDestinationRefreshState : BookmarkedFolderRefreshState {
    static OutputDestinationRefreshState& shared();
};

// The handle of a background bookmark refresh. Copies share the one task.
class BookmarkRefreshTask {
public:
    BookmarkRefreshTask();
    // Blocks until the task has ended. Never on the GUI thread.
    void wait() const;
    bool isFinished() const;
    // `fn` runs once, on the refresh thread when it ends, or at once on the caller's thread
    // when it already has. Keep it short: post to the GUI thread from it.
    void whenFinished(std::function<void()> fn) const;

private:
    friend class OutputDestination;
    void markFinished() const; // the refresh thread, once

    struct State {
        mutable std::mutex mutex;
        std::condition_variable finishedChanged;
        bool finished = false;
        std::vector<std::function<void()>> waiters;
    };
    std::shared_ptr<State> m_state;
};

// Static operations only. Every operation takes the preferences store it reads and writes.
class OutputDestination {
public:
    struct Folder {
        std::filesystem::path url;
        bool operator==(const Folder&) const = default;
    };
    struct Unavailable {
        std::string message; // a complete sentence for the user
        bool operator==(const Unavailable&) const = default;
    };
    struct SameFolder {
        bool operator==(const SameFolder&) const = default;
    };
    using Resolution = std::variant<Folder, Unavailable, SameFolder>;

    // URL to bookmark data; fails when the platform does.
    using BookmarkMaker = std::function<base::SysResult<BookmarkData>(const std::filesystem::path&)>;

    OutputDestination() = delete;

    // The caller's thread (the queue calls it on the GUI thread). `chosenFolder` is the folder
    // picked for this drop, looked at only in askEachTime mode. With no stored path this
    // resolves the bookmark synchronously and writes the path back (newest generation only).
    // The folder's existence is not checked: the conversion job checks its destination.
    static Resolution resolve(const std::optional<std::filesystem::path>& chosenFolder,
                              presets::Preferences& preferences);

    // The chosen folder a resolution names; none for the source's own folder or none at all.
    static std::optional<std::filesystem::path> folderOf(const Resolution& resolution);

    // Any thread. Increases the refresh generation; when a bookmark is stored, starts a
    // background thread that resolves it and rewrites the path (and the bookmark, when stale,
    // with `makeBookmark`), unless a newer refresh or folder choice began meanwhile.
    // None when no bookmark is stored.
    static std::optional<BookmarkRefreshTask> refreshBookmark(std::shared_ptr<presets::Preferences> preferences,
                                                              BookmarkMaker makeBookmark, base::OwnedThreads& threads);

    // makeFolderBookmark as a BookmarkMaker.
    [[nodiscard]] static base::SysResult<BookmarkData> defaultBookmarkData(const std::filesystem::path& folder);

    // A new folder choice: under the refresh lock, increases the generation (so refreshes that
    // began earlier drop their results) and stores both keys.
    static bool storeChosenFolder(presets::Preferences& preferences, const BookmarkData& bookmark,
                                  const std::filesystem::path& folder);

    // "outputFolderPath" when present and not empty.
    static std::optional<std::string> storedFolderPath(const presets::PreferenceSource& preferences);

    // GUI thread. The application's one folder panel; `done` gets the folder or none.
    static void chooseFolder(FolderChooser& chooser, const std::string& message,
                             const std::optional<std::filesystem::path>& startFolder, FolderChooser::Done done);
};

} // namespace kestrova::app
