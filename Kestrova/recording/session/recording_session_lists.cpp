// What a session starts from (the preferences and the two persisted folder lists) and the
// writers that keep those lists stored. The writers run on the GUI thread; reading the
// initial state blocks on the take folders.
#include "Kestrova/recording/recording_session.h"

#include "Kestrova/recording/storage/publishing_markers.h"
#include "Kestrova/recording/storage/take_folders.h"
#include "Kestrova/recording/takes/unfinished_takes.h"

#include "presets_model/preferences.h"

#include <algorithm>

namespace kestrova::app {

namespace {

// Absolute paths in stored order; anything else reads as empty or is dropped.
std::vector<std::filesystem::path> storedFolders(const presets::PreferenceSource& store, std::string_view key)
{
    std::vector<std::filesystem::path> folders;
    const auto array = store.arrayValue(key);
    if (!array)
        return folders;
    std::vector<std::string> texts;
    for (const auto& element : *array) {
        const std::string* text = element.stringValue();
        if (!text)
            return {};
        texts.push_back(*text);
    }
    for (const auto& text : texts) {
        if (text.starts_with('/'))
            folders.emplace_back(text);
    }
    return folders;
}

std::vector<std::string> paths(const std::vector<std::filesystem::path>& folders)
{
    std::vector<std::string> texts;
    for (const auto& folder : folders) {
        std::string text = folder.string();
        while (text.size() > 1 && text.ends_with('/'))
            text.pop_back();
        texts.push_back(std::move(text));
    }
    return texts;
}

} // namespace

RecordingSessionState RecordingSession::loadInitialState(const presets::PreferenceSource& store,
                                                         const std::filesystem::path& recordingRoot)
{
    RecordingSessionState state;
    state.preferences = RecordingPreferences::load(store);
    for (auto& folder : storedFolders(store, kUnfinishedTakesKey)) {
        if (shouldKeepUnfinishedTake(folder, recordingRoot))
            state.unfinishedTakes.push_back(std::move(folder));
    }
    for (auto& folder : recording_folders::unfinishedTakes(recordingRoot)) {
        if (std::ranges::find(state.unfinishedTakes, folder) == state.unfinishedTakes.end())
            state.unfinishedTakes.push_back(std::move(folder));
    }
    state.cleanupDirectories = storedFolders(store, kCleanupDirectoriesKey);
    return state;
}

bool RecordingSession::shouldKeepUnfinishedTake(const std::filesystem::path& folder, const std::filesystem::path& root)
{
    if (folder.parent_path() != root)
        return true;
    // Anything that cannot be checked, opened or locked stays listed.
    auto lease = recording_folders::acquireLease(folder);
    if (!lease)
        return true;
    return !recording_folders::isPublished(**lease);
}

void RecordingSession::storeUnfinishedTakes()
{
    if (m_effects.storeFolderList)
        m_effects.storeFolderList(kUnfinishedTakesKey, paths(m_state.unfinishedTakes));
}

void RecordingSession::storeCleanupDirectories()
{
    if (!m_effects.storeFolderList)
        return;
    if (m_state.cleanupDirectories.empty())
        m_effects.storeFolderList(kCleanupDirectoriesKey, std::nullopt);
    else
        m_effects.storeFolderList(kCleanupDirectoriesKey, paths(m_state.cleanupDirectories));
}

void RecordingSession::rememberUnfinishedTake(const std::filesystem::path& folder)
{
    if (std::ranges::find(m_state.unfinishedTakes, folder) != m_state.unfinishedTakes.end())
        return;
    auto takes = m_state.unfinishedTakes;
    takes.push_back(folder);
    assign(&RecordingSessionState::unfinishedTakes, std::move(takes));
    storeUnfinishedTakes();
}

void RecordingSession::forgetUnfinishedTake(const std::filesystem::path& folder)
{
    auto takes = m_state.unfinishedTakes;
    std::erase(takes, folder);
    assign(&RecordingSessionState::unfinishedTakes, std::move(takes));
    // Stored also when nothing was removed, and as an empty list when none remain.
    storeUnfinishedTakes();
}

void RecordingSession::saveCleanupDirectories(const std::optional<std::filesystem::path>& folder)
{
    if (!folder || std::ranges::find(m_state.cleanupDirectories, *folder) != m_state.cleanupDirectories.end())
        return;
    auto folders = m_state.cleanupDirectories;
    folders.push_back(*folder);
    assign(&RecordingSessionState::cleanupDirectories, std::move(folders));
    storeCleanupDirectories();
}

void RecordingSession::dismissCleanupNotice(std::filesystem::path folder)
{
    if (!canBeginTake())
        return;
    auto folders = m_state.cleanupDirectories;
    std::erase(folders, folder);
    assign(&RecordingSessionState::cleanupDirectories, std::move(folders));
    // The last one removes the key; the folder itself is never touched.
    storeCleanupDirectories();
}

} // namespace kestrova::app
