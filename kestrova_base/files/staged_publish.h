// Publication of a finished file by a staged copy: a private folder on the destination's
// volume, a copy there given what a new file in the destination would get (mode, group, ACL),
// synced, then renamed into place without ever replacing anything, and the folder synced.
// Nothing half-written is ever visible and nothing of the copy is left after a failure.
// Blocking; any thread. The cancel token may be cancelled from any other.
#pragma once

#include "kestrova_base/files/destination_folder.h"
#include "kestrova_base/files/free_name.h"
#include "kestrova_base/files/held_folder.h"
#include "kestrova_base/files/unique_fd.h"
#include "kestrova_base/log/sys_error.h"
#include "kestrova_base/threads/cancel_token.h"

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrova::base {

// Whether the destination folder's path may be a symbolic link to the folder.
enum class FolderLink { follow, refuse };

enum class PublishFailure {
    invalid,       // a name that would leave the folder, a source that is not a regular file (EINVAL)
    unsuitable,    // the folder's volume is not local or ignores ownership (EOPNOTSUPP)
    nameTaken,     // something, even a dangling link, has the name; nothing was replaced (EEXIST)
    folderChanged, // the path no longer names the opened folder, or the name no longer our file (ESTALE)
    sourceChanged, // the source's size or times moved during the copy, or the copy is short (EIO)
    otherDevice,   // the staging folder is not on the destination's device (EXDEV)
    noFreeName,    // every name the search may claim was taken
    cancelled,     // ECANCELED
    system,        // a call failed: its errno (ENOSPC for a full volume)
};

struct PublishError {
    PublishFailure kind = PublishFailure::system;
    SysError error;
    bool operator==(const PublishError&) const = default;
};

template <typename T>
using PublishResult = std::expected<T, PublishError>;

// How one file is copied into a new name: the mode asked for when it is made (the umask and the
// folder's default ACL narrow it), cancellation, and each chunk's size as it is copied.
struct NewFileCopyOptions {
    mode_t mode = 0600;
    CancelToken cancel;
    std::function<void(std::uint64_t bytes)> onCopied;
    // What the source was when it was opened; absent: what it is when the copy begins.
    std::optional<struct stat> recordedSource;
};

// The one staged copy: the open source copied into `name`, made new in the folder open at
// `folderFd` (never over anything, never through a link), synced, and as long as the source,
// which must not have changed meanwhile. Failures: `create` failed with its errno (op
// "create"), sourceChanged (EIO), cancelled, or the copy's own errno (op "read", "write",
// "copy_file_range", "fsync"). On failure the new file is removed again. Its descriptor.
[[nodiscard]] PublishResult<UniqueFd> copyIntoNewFile(int sourceFd, int folderFd, const std::string& name,
                                                      const NewFileCopyOptions& options);

// The source file and the destination folder as one publication opened and recorded them.
struct OpenedPublication {
    UniqueFd source;
    std::filesystem::path sourcePath;
    struct stat recordedSource {};
    UniqueFd folder;
    std::filesystem::path folderPath;
    struct stat recordedFolder {};
    FolderLink folderLink = FolderLink::follow;
    std::string name; // to publish under, in the folder
};

// Opens the source (a regular file, never through a link) and the destination's folder (on a
// local volume that enforces ownership) and records both.
[[nodiscard]] PublishResult<OpenedPublication> openPublication(const std::filesystem::path& source,
                                                 const std::filesystem::path& destination, FolderLink folderLink);

// The same into the folder a job opened at its start: its descriptor is shared, the folder is
// never opened again by its path, and what it recorded then is what the path must still name.
[[nodiscard]] PublishResult<OpenedPublication> openPublication(const std::filesystem::path& source,
                                                 const DestinationFolder& folder, const std::string& name);

// The folder's path (links followed as the publication allows) and its descriptor both still
// name the recorded folder.
bool folderStillMatches(const OpenedPublication& publication);

using ExclusiveRename = std::function<SysResult<void>(int fromFolderFd, const std::string& fromName, int toFolderFd,
                                                      const std::string& toName)>;

struct StagedCopyOptions {
    // Makes a new private folder (this user's, 0700) on the destination's volume; the publisher
    // takes it and removes it again.
    std::function<SysResult<HeldFolder>()> makeStagingFolder;
    std::string stagedName = "ready";
    // The mode a program asks for when it makes a file: the umask and the destination's
    // default ACL narrow it as they would for a file made there.
    mode_t newFileMode = 0666;
    CancelToken cancel;
    ExclusiveRename renameExclusive; // empty: renameNoReplaceAt
    std::function<void(const HeldFolder& stagingFolder)> onStagingFolder;
    std::function<void()> afterStagedFlush;
};

// Copies the opened source into a staging folder and renames the copy to `name` in the folder.
// The source is left as it is. Every failure removes everything the publication made.
[[nodiscard]] PublishResult<void> publishByStagedCopy(const OpenedPublication& publication, const StagedCopyOptions& options);

// The share's road: a network share cannot hold a private staging folder and its ownership
// cannot be relied on, so the copy (copyIntoNewFile) is staged in the destination folder itself
// under a hidden name and verified there by the caller. Publication is then the same last step
// as a staged copy's: the exclusive rename, the check that the new name is the staged file,
// and the folder synced (where the share can sync a folder at all).
struct ShareStagedOptions {
    std::filesystem::path folder;
    std::string stagedName; // in `folder`
    std::function<std::string(std::int64_t n)> candidate; // the names tried, n from 1 (claimFreeName)
    CancelToken cancel;
    ExclusiveRename renameExclusive; // empty: renameNoReplaceAt
    int maximumClaims = kMaximumNameClaims;
    // Whether the folder is still the one the caller chose; empty: `folder`'s path still names
    // the folder opened here. A caller that reaches the folder through a descriptor's path says
    // what its own path names.
    std::function<bool()> folderStillChosen;
};

// The staged file under the first free name; that name. Failures: noFreeName, cancelled,
// folderChanged (ESTALE), or the rename's errno. The staged file stays for the caller to
// remove on failure.
[[nodiscard]] PublishResult<std::string> publishStagedOnShare(const ShareStagedOptions& options);

} // namespace kestrova::base
