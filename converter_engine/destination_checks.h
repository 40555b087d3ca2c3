// The checks a conversion makes of its destination, its work volume and its trim before it
// spends time on an encode, and the small file helpers its steps share. All run on the
// job's thread and read only what they are given.
#pragma once

#include "converter_engine/job_failure.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrova::engine {

inline constexpr std::int64_t kMinimumFreeSpace = 52'428'800; // 50 MiB, "50 MB" in texts

// Test hooks of a job: simulated network volumes and full disks. Empty means "ask the system".
struct VolumeOverrides {
    std::function<bool(const std::filesystem::path& folder)> localVolume;
    std::function<std::optional<std::int64_t>(const std::filesystem::path& folder)> availableCapacity;
};

// Free bytes of the folder's volume (statvfs f_bavail × f_frsize); nullopt when unreadable.
std::optional<std::int64_t> availableCapacity(const std::filesystem::path& folder, const VolumeOverrides& overrides = {});

// The folder's drive takes no writes now: mounted read-only, or turned so after errors (which a
// file made without a name there finds out, leaving nothing). False when it cannot be told.
bool isReadOnlyVolume(const std::filesystem::path& folder);

// Local unless the volume is a network or unknown file system; a failing statfs counts as local.
bool isLocalVolume(const std::filesystem::path& folder, const VolumeOverrides& overrides = {});

// A path the system cannot open whole: more than PATH_MAX − 1 bytes, or a part of more than
// NAME_MAX; step "preflight", the path shortened in the text.
std::optional<JobFailure> refuseOverlongPath(const std::filesystem::path& path);

// The folder exists as a folder, its path is short enough to open, and this process may write
// into it (by its effective ids). Failures: step "preflight". Every job checks its destination so.
[[nodiscard]] std::expected<void, JobFailure> checkDestinationFolder(const std::filesystem::path& folder);

// checkDestinationFolder and, with checkSpace, 50 MB free. Failures: step "preflight".
[[nodiscard]] std::expected<void, JobFailure> checkDestination(const std::filesystem::path& destinationFolder, bool checkSpace,
                                                 const VolumeOverrides& overrides = {});

// For a destination judged not local: the local work folder needs 50 MB (else step
// "scratch"); less room than the source's size only warns through onWarning.
[[nodiscard]] std::expected<void, JobFailure> checkStartupDiskSpace(const std::filesystem::path& workFolder,
                                                      const std::filesystem::path& source,
                                                      const std::function<void(const std::string&)>& onWarning,
                                                      const VolumeOverrides& overrides = {});

// Empty when the trim can select something of a source of the given duration; else a
// failure with step "trim". Also used by frame export.
std::optional<JobFailure> validateTrimAgainstDuration(const std::optional<std::string>& start,
                                                      const std::optional<std::string>& end,
                                                      std::optional<double> duration);

// "60s" for whole seconds, else one decimal: "59.5s", "12.3s".
std::string trimDurationText(double seconds);

// The file begins "GIF87a" or "GIF89a".
bool isGIFFile(const std::filesystem::path& file);

// Sets the modification date to now; errors are ignored.
void touchModificationDate(const std::filesystem::path& file);

} // namespace kestrova::engine
