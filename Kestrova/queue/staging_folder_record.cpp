#include "Kestrova/queue/staging_folder_record.h"

#include "converter_engine/bounded_json.h"
#include "converter_engine/platform/atomic_file.h"
#include "converter_engine/platform/make_folders.h"
#include "converter_engine/platform/regular_file_read.h"
#include "converter_engine/platform/sys_file.h"
#include "converter_engine/publication_staging.h"
#include "converter_engine/work_folders.h"

#include <fcntl.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace kestrova::app {

namespace fs = std::filesystem;

namespace {

// The engine's own age for staging folders that carry no owner file.
constexpr double kUnownedStagingAge = 6 * 3600;

enum class Leftovers { none, some, unreadable };

Leftovers stagingLeftovers(const fs::path& folder)
{
    auto fd = platform::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!fd)
        return Leftovers::unreadable;
    auto names = platform::listDirectory(fd->get());
    if (!names)
        return Leftovers::unreadable;
    // Any name of the engine's prefix counts: an entry kept too long costs one listing.
    return std::any_of(names->begin(), names->end(),
                       [](const std::string& name) { return name.starts_with(engine::kStagingFolderPrefix); })
               ? Leftovers::some
               : Leftovers::none;
}

} // namespace

StagingFolderRecord::StagingFolderRecord(fs::path file) : m_file(std::move(file)) {}

fs::path StagingFolderRecord::defaultFile(const platform::EnvironmentMap& environment)
{
    return platform::UserFolders::from(environment).dataHome() / "kestrova" / "staging-folders.json";
}

std::vector<fs::path> StagingFolderRecord::readLocked() const
{
    auto text = platform::readRegularFile(AT_FDCWD, m_file.string(), kMaximumFileSize, platform::FinalLink::refuse);
    if (!text)
        return {};
    auto json = engine::parseBoundedJson(*text, {.maxBytes = kMaximumFileSize, .maxDepth = 8})
                    .value_or(nlohmann::json(nlohmann::json::value_t::discarded));
    if (!json.is_object() || !json.contains("folders") || !json["folders"].is_array())
        return {};
    std::vector<fs::path> folders;
    for (const auto& entry : json["folders"]) {
        // Only absolute paths of our own making; anything else in the file is dropped.
        if (entry.is_string() && entry.get_ref<const std::string&>().starts_with('/'))
            folders.emplace_back(entry.get<std::string>());
    }
    return folders;
}

platform::SysResult<void> StagingFolderRecord::writeLocked(const std::vector<fs::path>& folders) const
{
    if (auto made = platform::makeFolders(m_file.parent_path()); !made)
        return made;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& folder : folders)
        list.push_back(folder.string());
    std::string text = nlohmann::json{{"folders", list}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return platform::writeFileAtomically(m_file, text, {.mode = 0600, .exactMode = true});
}

std::vector<fs::path> StagingFolderRecord::folders() const
{
    std::lock_guard lock(m_mutex);
    return readLocked();
}

platform::SysResult<void> StagingFolderRecord::note(const fs::path& destinationFolder)
{
    if (!destinationFolder.is_absolute())
        return platform::sysFailure("note staging folder", EINVAL);
    // The engine stages only where ownership is enforced; other volumes never get a folder.
    if (engine::permissionsNotEnforced(destinationFolder))
        return {};
    fs::path folder = destinationFolder.lexically_normal();
    std::lock_guard lock(m_mutex);
    if (std::find(m_notedHere.begin(), m_notedHere.end(), folder) == m_notedHere.end())
        m_notedHere.push_back(folder);
    auto folders = readLocked();
    if (std::find(folders.begin(), folders.end(), folder) != folders.end())
        return {};
    folders.push_back(folder);
    if (folders.size() > kMaximumFolders)
        folders.erase(folders.begin(), folders.end() - static_cast<std::ptrdiff_t>(kMaximumFolders));
    return writeLocked(folders);
}

std::int64_t StagingFolderRecord::sweep(std::chrono::system_clock::time_point now)
{
    std::vector<fs::path> swept = folders();
    std::int64_t removed = 0;
    std::vector<fs::path> cleared;
    // Unlocked: a slow drive must not hold up a conversion noting its folder meanwhile.
    for (const auto& folder : swept) {
        // The engine's sweep: our names only, never through a link, a live owner's folder kept.
        removed += engine::removeStaleStagingFolders(folder, now, kUnownedStagingAge);
        if (stagingLeftovers(folder) == Leftovers::none)
            cleared.push_back(folder);
    }
    if (cleared.empty())
        return removed;
    std::lock_guard lock(m_mutex);
    auto current = readLocked();
    auto kept = current;
    // A conversion may have begun staging in a cleared folder since it was listed.
    std::erase_if(kept, [&](const fs::path& folder) {
        return std::find(cleared.begin(), cleared.end(), folder) != cleared.end()
               && std::find(m_notedHere.begin(), m_notedHere.end(), folder) == m_notedHere.end();
    });
    if (kept != current)
        (void)writeLocked(kept); // an entry left behind is swept again next time
    return removed;
}

} // namespace kestrova::app
