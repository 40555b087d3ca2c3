// Where conversions may leave a staging folder inside a destination. A run killed outright
// (or cut off with its display) cannot remove its own, and the engine sweeps a destination
// only when the next conversion publishes there; so the app notes each destination before a
// conversion runs and sweeps the noted ones at its next launch. Qt-free; any thread.
#pragma once

#include "kestrova_base/files/noted_folder_record.h"
#include "kestrova_base/files/user_folders.h"
#include "kestrova_base/log/sys_error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace kestrova::app {

class StagingFolderRecord {
public:
    // The record's file: one JSON object {"folders": [absolute paths]}, written atomically, 0600.
    explicit StagingFolderRecord(std::filesystem::path file);

    // $XDG_DATA_HOME/kestrova/staging-folders.json ($XDG_DATA_HOME only when absolute).
    static std::filesystem::path defaultFile(const base::EnvironmentMap& environment);

    // Adds a destination folder before a conversion may stage in it; a folder already noted
    // costs no write. Volumes the engine refuses to stage on are not noted. The oldest entry
    // goes past kMaximumFolders.
    [[nodiscard]] base::SysResult<void> note(const std::filesystem::path& destinationFolder);

    // Removes, in every noted folder, the folders of runs that died there, only those proved
    // theirs by the records in `workRoot` (engine::sweepProvenLeftovers): whatever merely
    // has our name stays, however old. A folder keeps its entry while a staging folder remains
    // in it or while it cannot be read (an unmounted drive); the others are dropped. Returns how
    // many folders went.
    std::int64_t sweep(std::chrono::system_clock::time_point now, const std::filesystem::path& workRoot);
    // The same with the engine's work root.
    std::int64_t sweep(std::chrono::system_clock::time_point now);

    // The noted folders, oldest first; empty when the file is missing or unreadable.
    std::vector<std::filesystem::path> folders() const;

    static constexpr std::size_t kMaximumFolders = base::NotedFolderRecord::kMaximumFolders;
    static constexpr std::size_t kMaximumFileSize = base::NotedFolderRecord::kMaximumFileSize;

private:
    base::NotedFolderRecord m_record;
};

} // namespace kestrova::app
