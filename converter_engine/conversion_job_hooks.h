// Test seams of a conversion job: network volumes, full disks, events just before
// publication, a private work root. The application passes none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrova::engine {

struct ConversionJobHooks {
    std::function<bool(const std::filesystem::path& folder)> localVolumeOverride;
    // A folder taken for a network share (no staging folder, publication by no-replace rename).
    std::function<bool(const std::filesystem::path& folder)> networkShareOverride;
    // The share's no-replace rename (as base::renameNoReplaceAt): a share that replaces or
    // cannot rename.
    std::function<int(int fromFolderFd, const std::string& fromName, int toFolderFd, const std::string& toName)>
        shareRenameOverride;
    // The share's removal of a file (as unlinkat): a share that keeps a file closed moments ago.
    std::function<int(int folderFd, const std::string& name)> shareRemoveOverride;
    std::function<std::optional<std::int64_t>(const std::filesystem::path& folder)> availableCapacityOverride;
    // Called on the job's thread right before the output is published.
    std::function<void()> prePublishHook;
    // Called between the staging folder's creation and its opening, with the folder that holds
    // it and its name: a stand-in for someone else who may write there.
    std::function<void(int parentFd, const std::string& name)> stagingMadeHook;
    // Where the run's private work folders go. Absent: TMPDIR when it is safe, else the
    // user's cache folder.
    std::optional<std::filesystem::path> workRootOverride;
    // How long an encode may print no progress before it is stopped. Absent: 120 seconds.
    std::optional<double> encodeStallSeconds;
    // A Fast cut's two boundary seconds decoded by one ffmpeg each (true) or by one for both.
    // Absent: as the machine's idle cores allow.
    std::optional<bool> decodeBoundariesApart;
};

} // namespace kestrova::engine
