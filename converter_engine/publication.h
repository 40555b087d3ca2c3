// Publication under a free name: a verified partial file becomes a file in the destination
// folder under a name nothing there has, by a hard link or by a staged copy and an
// exclusive rename. Nothing is ever replaced and nothing half-written is ever visible.
// Runs on the job's thread; the cancel token may be cancelled from any other.
#pragma once

#include "converter_engine/job_failure.h"
#include "converter_engine/publication_staging.h"
#include "kestrova_base/files/free_name.h"
#include "kestrova_base/files/staged_publish.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/log/sys_error.h"

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrova::engine {

struct PublishAttempt {
    enum class Kind { published, nameTaken, failed };
    Kind kind = Kind::failed;
    int code = 0; // errno of `failed`

    static PublishAttempt published() { return {Kind::published, 0}; }
    static PublishAttempt nameTaken() { return {Kind::nameTaken, 0}; }
    static PublishAttempt failed(int code) { return {Kind::failed, code}; }
    bool operator==(const PublishAttempt&) const = default;
};

// Returns 0 or an errno.
using CloneOperation = std::function<int(int sourceFd, int folderFd, const std::string& name)>;
// As base::renameNoReplaceAt, the default.
using RenameOperation = base::ExclusiveRename;

// fsync, then linkat of the open source under `name`; never replaces.
int cloneIntoDirectory(int sourceFd, int folderFd, const std::string& name);

struct PublishOptions {
    std::function<void()> beforeCancelCheck;
    std::function<void()> afterStagedFlush;
    std::function<void(const base::HeldFolder&)> onStagingFolder;
    CloneOperation clone = cloneIntoDirectory;
    RenameOperation renameExclusive = base::renameNoReplaceAt;
    std::optional<std::filesystem::path> workRoot; // for the staged copy's folder; empty: resolveWorkRoot()
};

// One attempt to publish `source` as `destination`: a hard link, else a staged copy
// (base::publishByStagedCopy). Codes: EINVAL a source that is not a regular file or a bad
// name; EOPNOTSUPP a volume that is not local or ignores ownership; ECANCELED; ESTALE the
// folder's path no longer names the opened folder; EIO the source changed or the copy came
// out short; EXDEV a staging folder on another device.
PublishAttempt publishOutput(const std::filesystem::path& source, const std::filesystem::path& destination,
                             const base::CancelToken& cancel, const PublishOptions& options = {});
// The same as `name` in the folder the job opened at its start, reached only through its
// descriptor: ESTALE, and nothing left there, when its path names another folder by the end.
PublishAttempt publishOutput(const std::filesystem::path& source, const base::DestinationFolder& destinationFolder,
                             const std::string& name, const base::CancelToken& cancel, const PublishOptions& options = {});

struct PublicationRequest {
    std::filesystem::path file;   // the verified partial in the staging folder
    std::filesystem::path source; // the job's source: base name and default folder
    std::string suffix;
    std::string extension;
    std::optional<std::filesystem::path> outputFolder;
    base::CancelToken cancel;
    std::function<void()> prePublishHook;
    PublishOptions options;
    // Given to the file just before it is published (after the hook): a file made private
    // while it was unfinished gets the mode it is to be seen with.
    std::optional<mode_t> mode;
    // The folder the job opened at its start; when given, it is the folder published into and
    // `outputFolder` is not read.
    const base::DestinationFolder* destinationFolder = nullptr;
};

inline constexpr int kMaximumPublishAttempts = base::kMaximumNameClaims;

// The job's publication step: the output's free name (base::claimFreeName) claimed by
// publishOutput, up to 64 claims. Returns the published location or
// a failure with step "publish" or "destination".
[[nodiscard]] std::expected<std::filesystem::path, JobFailure> publishUnderFreeName(const PublicationRequest& request);

} // namespace kestrova::engine
