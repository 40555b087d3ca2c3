/*
 * Records destination folders where conversions may leave staging folders, stored as {"folders":
 * [...]} JSON through the shared noted-folder record, and sweeps them. note turns away relative
 * paths and skips volumes without enforced ownership before the record stores anything. sweep
 * opens each noted folder and lets the engine remove only the leftovers that the work root's
 * records prove.
 */
#include "Kestrova/queue/staging_folder_record.h"

#include "converter_engine/publication_staging.h"
#include "converter_engine/made_folder_records.h"
#include "converter_engine/work_folders.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/json/bounded_json.h"

#include <fcntl.h>

#include <nlohmann/json.hpp>

namespace kestrova::app {

namespace fs = std::filesystem;

namespace {

// {"folders": [absolute paths]}, the form existing installs have written.
base::FolderListFormat jsonFolderList()
{
    return {
        .decode =
            [](std::string_view text) {
                // An unparsable, oversized or too-deep file becomes a discarded value, which is
                // not an object, so decoding yields an empty list instead of failing.
                auto json = base::parseBoundedJson(text, {.maxBytes = StagingFolderRecord::kMaximumFileSize, .maxDepth = 8})
                                .value_or(nlohmann::json(nlohmann::json::value_t::discarded));
                std::vector<fs::path> folders;
                if (!json.is_object() || !json.contains("folders") || !json["folders"].is_array())
                    return folders;
                for (const auto& entry : json["folders"]) {
                    // Non-string entries are skipped one by one, and the remaining paths keep
                    // their file order.
                    if (entry.is_string())
                        folders.emplace_back(entry.get<std::string>());
                }
                return folders;
            },
        .encode =
            [](const std::vector<fs::path>& folders) {
                nlohmann::json list = nlohmann::json::array();
                for (const auto& folder : folders)
                    list.push_back(folder.string());
                // An indent of -1 gives one compact line, and replace swaps invalid UTF-8 in a
                // path for a replacement character instead of throwing.
                return nlohmann::json{{"folders", list}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            },
    };
}

} // namespace

StagingFolderRecord::StagingFolderRecord(fs::path file)
    : m_record(std::move(file), jsonFolderList(), "note staging folder")
{
}

fs::path StagingFolderRecord::defaultFile(const base::EnvironmentMap& environment)
{
    return base::UserFolders::from(environment).dataHome() / "kestrova" / "staging-folders.json";
}

std::vector<fs::path> StagingFolderRecord::folders() const
{
    return m_record.folders();
}

base::SysResult<void> StagingFolderRecord::note(const fs::path& destinationFolder)
{
    // A relative path would resolve against whatever directory the later sweep runs in, since the
    // sweep opens it from AT_FDCWD, so it fails with EINVAL.
    if (!destinationFolder.is_absolute())
        return base::sysFailure("note staging folder", EINVAL);
    // The engine stages only where ownership is enforced; other volumes never get a folder.
    if (engine::permissionsNotEnforced(destinationFolder))
        return {};
    return m_record.note(destinationFolder);
}

std::int64_t StagingFolderRecord::sweep(std::chrono::system_clock::time_point now, const fs::path& workRoot)
{
    return m_record.sweep(engine::kStagingFolderPrefix, [&](const fs::path& folder) -> std::int64_t {
        // O_PATH opens the directory without reading it; a folder that cannot be opened, such as
        // an unmounted drive, counts as 0 removed.
        auto opened = base::openAt(AT_FDCWD, folder.string(), O_PATH | O_DIRECTORY);
        if (!opened)
            return 0;
        return engine::sweepProvenLeftovers(workRoot, opened->get(), now);
    });
}

std::int64_t StagingFolderRecord::sweep(std::chrono::system_clock::time_point now)
{
    return sweep(now, engine::resolveWorkRoot());
}

} // namespace kestrova::app
