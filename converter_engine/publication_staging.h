// Where unfinished media live before publication: the private staging folder on the
// destination's volume, the volume test that refuses destinations which cannot protect
// them, partial-file names, the copy into a staging folder, and the FAT32 warning.
// Runs on the job's thread.
#pragma once

#include "converter_engine/destination_checks.h"
#include "converter_engine/job_failure.h"
#include "kestrova_base/files/destination_folder.h"
#include "kestrova_base/files/held_folder.h"
#include "kestrova_base/files/unique_fd.h"
#include "kestrova_base/log/sys_error.h"
#include "kestrova_base/threads/cancel_token.h"

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace kestrova::engine {

// True when the folder's volume cannot protect unfinished media.
using VolumeCheck = std::function<bool(const std::filesystem::path& folder)>;

// Not a local volume that enforces ownership (network, FAT/exFAT/NTFS, unknown). False
// when the volume cannot be read.
bool permissionsNotEnforced(const std::filesystem::path& folder);

// The mount table's type of the folder's volume ("ext4", "vfat"); nullopt when unreadable.
std::optional<std::string> fileSystemTypeName(const std::filesystem::path& folder);

// The warning for a FAT volume ("msdos" or "vfat"), else nullopt.
std::optional<std::string> fat32Warning(const std::optional<std::string>& fileSystemTypeName);

class MadeFolderRecord;

enum class StagingKind {
    conversion, // ".kestrova-staging-XXXXXXXX" inside the destination
    frames,     // ".converting-XXXXXXXX-frames" inside the destination
};

struct PublicationNamespaceOptions {
    VolumeCheck volumeCheck;                 // empty: permissionsNotEnforced
    std::optional<std::filesystem::path> workRoot; // empty: resolveWorkRoot()
    StagingKind kind = StagingKind::conversion;
    // Test seam: between the folder's creation and its opening (base::HeldFolderOptions).
    std::function<void(int parentFd, const std::string& name)> afterMade;
    // Receives the proof that a folder made inside the destination is this run's
    // (made_folder_records.h), to be held as long as the folder. None: no proof is kept, and a
    // crashed run's folder stays for good.
    MadeFolderRecord* record = nullptr;
    // Where that proof is kept and looked for; empty: workRoot.
    std::optional<std::filesystem::path> recordRoot;
};

using StagingError = std::variant<JobFailure, base::SysError>;

// A private folder (owner the effective user, 0700, no ACL) on the destination's device: a
// new work folder when the work root lies on the destination's mount, else a private folder
// inside the destination. Held by its descriptor from the moment it is made, so a destination
// that others may write in cannot swap it; it is removed when it goes. Refuses volumes the
// check rejects (step "destination", EOPNOTSUPP).
[[nodiscard]] std::expected<base::HeldFolder, StagingError>
makePublicationNamespace(const base::DestinationFolder& destination, const PublicationNamespaceOptions& options = {});
// The same for a folder opened here, by its path.
[[nodiscard]] std::expected<base::HeldFolder, StagingError>
makePublicationNamespace(const std::filesystem::path& destinationFolder, const PublicationNamespaceOptions& options = {});

// How the job reports a failed `makePublicationNamespace`.
JobFailure stagingStepFailure(const StagingError& error, const std::filesystem::path& destinationFolder);
// /proc's descriptor paths cannot be reached: no held folder can be made or used.
bool procFdsMissing();

// Its words for a folder the destination refused for a reason of its own: the system's reason
// and the destination.
JobFailure privateFolderFailure(const base::SysError& error, const std::filesystem::path& destinationFolder);

enum class WorkFolderPurpose { networkCopy, gifPasses };
// How the job reports a failed `makeWorkDirectory` (step "scratch").
JobFailure workFolderFailure(WorkFolderPurpose purpose, const base::SysError& error,
                             const std::filesystem::path& workRoot);

// The system's reason and the folder it concerns: "Permission denied (in /path)".
std::string folderErrorText(const base::SysError& error, const std::filesystem::path& folder);

// The end of a sentence about a folder that could not be made: ": <why the folder is refused>"
// when `base::isSafeDirectory` refused it, else " (<folderErrorText>)."
std::string folderProblemText(const base::SysError& error, const std::filesystem::path& folder);

// ".converting-" + 8 hex digits + "-" + the output's final name.
std::string partialFileName(const std::string& finalName);

struct CopyStepOptions {
    base::CancelToken cancel;
    std::function<void()> onCopyingPhase;
    std::function<void(std::optional<double>)> onProgress;
    double encodeShare = 0.9; // progress already spent on the encode
    VolumeOverrides overrides;
};

// Copies an encode made in a local work folder into a second partial file in the staging
// folder (a held folder's path, or a share's folder): room check, 4 MiB chunks with
// cancellation, fsync, size check. Returns the new partial; on failure it is removed again.
// Steps "destination" and "copy".
[[nodiscard]] std::expected<std::filesystem::path, JobFailure>
copyIntoStaging(const std::filesystem::path& encodedFile, const std::filesystem::path& stagingFolder,
                const std::string& finalName, const std::filesystem::path& destinationFolder,
                const CopyStepOptions& options);

// Nothing exists at the path any more (not even a dangling link).
bool nothingExistsAt(const std::filesystem::path& path);

} // namespace kestrova::engine
