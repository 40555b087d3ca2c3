/*
 * Turns the transcript output mode to and from its stored text and works out where a transcription
 * job writes. The folder bookmark work goes to an `app::BookmarkedFolder` built over the
 * transcript keys and the process-wide `TranscriptDestinationRefreshState`. `resolve` reads the
 * mode on the GUI thread. `refreshBookmark` reruns bookmark resolution on a thread of its own.
 * `storeChosenFolder` and `folderPath` write and read the chosen folder through that same object.
 */
#include "Kestrova/transcription/settings/transcript_destination.h"

namespace kestrova::transcription {

namespace {

// A new `BookmarkedFolder` is built for each call. All of them share the one refresh state, so
// generations and locking hold across copies.
app::BookmarkedFolder transcriptFolder()
{
    return app::BookmarkedFolder(TranscriptDestinationRefreshState::shared(), kTranscriptFolderBookmarkKey,
                                 kTranscriptFolderPathKey);
}

} // namespace

std::string_view rawValue(TranscriptOutputMode mode)
{
    switch (mode) {
    case TranscriptOutputMode::sameFolder: return "sameFolder";
    case TranscriptOutputMode::customFolder: return "customFolder";
    }
    // Reached only for a value outside the two enumerators, which then reads as the same folder.
    return "sameFolder";
}

// Matches exactly, case included. "SameFolder" or "" gives no mode, and callers then treat the
// destination as the same folder.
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
    // A function-local static, so one state per process, created once even if first used from
    // several threads.
    static TranscriptDestinationRefreshState state;
    return state;
}

TranscriptDestination::Resolution TranscriptDestination::resolve(presets::Preferences& defaults)
{
    std::optional<std::string> raw = defaults.stringValue(kTranscriptOutputModeKey);
    std::optional<TranscriptOutputMode> mode = raw ? transcriptOutputModeFromRaw(*raw) : std::nullopt;
    if (mode != TranscriptOutputMode::customFolder)
        return SameFolder{};
    // Any problem with the bookmark gives `Unavailable`; the kind of problem is dropped here.
    std::variant<std::filesystem::path, app::BookmarkedFolder::Problem> resolved = transcriptFolder().resolve(defaults);
    if (const auto* folder = std::get_if<std::filesystem::path>(&resolved))
        return Folder{*folder};
    return Unavailable{};
}

std::optional<std::shared_future<void>> TranscriptDestination::refreshBookmark(
    std::shared_ptr<presets::Preferences> defaults, BookmarkMaker makeBookmark, base::OwnedThreads& threads)
{
    const app::BookmarkedFolder folder = transcriptFolder();
    // The generation is taken before the stored bookmark is read and is handed to `refresh`.
    const std::uint64_t generation = folder.nextGeneration();
    std::optional<app::BookmarkData> data = folder.storedBookmark(*defaults);
    // With no bookmark stored, no thread starts and there is nothing to wait on.
    if (!data)
        return std::nullopt;
    // The promise is fulfilled after `refresh` returns, so the returned future is ready once the
    // work has ended.
    auto finished = std::make_shared<std::promise<void>>();
    std::shared_future<void> handle = finished->get_future().share();
    // The thread holds the preferences for as long as it runs.
    threads.start([finished, folder, defaults = std::move(defaults), data = std::move(*data),
                   makeBookmark = std::move(makeBookmark), generation] {
        folder.refresh(*defaults, data, makeBookmark, generation);
        finished->set_value();
    });
    return handle;
}

bool TranscriptDestination::storeChosenFolder(presets::Preferences& defaults, const app::BookmarkData& bookmark,
                                              const std::filesystem::path& folder)
{
    return transcriptFolder().storeChosen(defaults, bookmark, folder);
}

std::optional<std::string> TranscriptDestination::folderPath(const presets::PreferenceSource& defaults)
{
    return transcriptFolder().storedPath(defaults);
}

} // namespace kestrova::transcription
