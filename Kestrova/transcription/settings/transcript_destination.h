// Where transcripts go: next to the source, or into the one folder chosen in Settings ▸
// Transcription, kept as a path and as the queue's folder bookmark so a renamed or moved folder
// is found again. Separate from where conversions go, with keys of its own.
#pragma once

#include "Kestrova/queue/bookmarked_folder.h"
#include "Kestrova/queue/folder_bookmark.h"
#include "kestrova_base/log/sys_error.h"
#include "kestrova_base/threads/owned_thread.h"
#include "presets_model/preferences.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrova::transcription {

inline constexpr std::string_view kTranscriptOutputModeKey = "transcriptOutputMode";
inline constexpr std::string_view kTranscriptFolderBookmarkKey = "transcriptFolderBookmark";
inline constexpr std::string_view kTranscriptFolderPathKey = "transcriptFolderPath";

// Stored as the case names; a missing or unknown value is sameFolder. Never renumber.
enum class TranscriptOutputMode { sameFolder, customFolder };
inline constexpr TranscriptOutputMode kAllTranscriptOutputModes[] = {TranscriptOutputMode::sameFolder,
                                                                     TranscriptOutputMode::customFolder};
std::string_view rawValue(TranscriptOutputMode mode);
std::optional<TranscriptOutputMode> transcriptOutputModeFromRaw(std::string_view raw);

// The one refresh state of transcript folder choices and refreshes in the process.
struct TranscriptDestinationRefreshState : app::BookmarkedFolderRefreshState {
    static TranscriptDestinationRefreshState& shared();
};

// Static operations only; each takes the preferences store it reads and writes.
class TranscriptDestination {
public:
    struct Folder {
        std::filesystem::path url;
        bool operator==(const Folder&) const = default;
    };
    struct SameFolder {
        bool operator==(const SameFolder&) const = default;
    };
    // A custom folder is chosen but cannot be found.
    struct Unavailable {
        bool operator==(const Unavailable&) const = default;
    };
    using Resolution = std::variant<Folder, SameFolder, Unavailable>;

    // A folder to new bookmark data; fails when the platform does.
    using BookmarkMaker = std::function<base::SysResult<app::BookmarkData>(const std::filesystem::path&)>;

    TranscriptDestination() = delete;

    // GUI thread, when a transcription job is built. A stored path is used as it stands (the run
    // checks that it can write there); without one the bookmark is resolved here and its path
    // written back, unless a newer folder choice came first.
    static Resolution resolve(presets::Preferences& defaults);

    // Any thread. Starts a thread of `threads` that resolves the stored bookmark and rewrites the
    // path (and a stale bookmark, made anew with `makeBookmark`) unless a newer refresh or folder
    // choice began meanwhile. None when no bookmark is stored. The future is ready once it ended.
    static std::optional<std::shared_future<void>> refreshBookmark(std::shared_ptr<presets::Preferences> defaults,
                                                                   BookmarkMaker makeBookmark,
                                                                   base::OwnedThreads& threads);

    // A newly chosen folder: under the refresh lock, advances the generation and stores it.
    static bool storeChosenFolder(presets::Preferences& defaults, const app::BookmarkData& bookmark,
                                  const std::filesystem::path& folder);

    // The stored path when it is a text and not empty.
    static std::optional<std::string> folderPath(const presets::PreferenceSource& defaults);
};

} // namespace kestrova::transcription
