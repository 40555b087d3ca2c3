// Publishing onto a network share (an SMB share mounted through GVfs, NFS): the share cannot
// hold our private staging folder, so the encode stays in the local work folder, is copied
// into a hidden partial file created exclusively on the share, verified there, and given its
// name by a rename that never replaces. A share that cannot promise both is refused before
// anything is encoded. Runs on the job's thread.
#pragma once

#include "converter_engine/job_failure.h"
#include "kestrova_base/files/staged_publish.h"
#include "kestrova_base/log/sys_error.h"
#include "kestrova_base/threads/cancel_token.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::engine {

// The volume is a network file system whose ownership we cannot rely on: the road above.
bool isNetworkShare(const std::filesystem::path& folder);

// The rename the share is asked for; base::renameNoReplaceAt unless a test says otherwise.
using ShareRename = base::ExclusiveRename;

// The removal the share is asked for; base::unlinkAt unless a test says otherwise.
using ShareRemove = std::function<base::SysResult<void>(int folderFd, const std::string& name)>;

// The check's hidden files that the share would not delete yet. A share mounted through FUSE
// closes a file's server handle only after close() has returned, and the server refuses to
// delete a file still open; on a busy machine that can take longer than a check may wait.
struct ShareProbes {
    std::filesystem::path folder;
    std::vector<std::string> names;
};

// Tries, with hidden files of our own, that the share refuses an exclusive create of a taken
// name and a no-replace rename onto one, and that the refused rename left the file it met as it
// was. Step "destination" with EOPNOTSUPP and kShareCannotPublishText when it does not, its
// files removed. When it can, the files the share still holds come back, for the caller to
// remove once its run ends (removeShareProbes).
[[nodiscard]] std::expected<ShareProbes, JobFailure> checkShareCanPublish(const std::filesystem::path& folder,
                                                            const ShareRename& rename = {},
                                                            const ShareRemove& remove = {});

// Removes the probes, trying each again until `patience` has passed; what is still left then
// goes with the next sweep of partial files.
void removeShareProbes(const ShareProbes& probes, std::chrono::milliseconds patience, const ShareRemove& remove = {});

struct SharePublication {
    std::filesystem::path partial; // verified, hidden, in the destination folder
    std::filesystem::path source;  // the job's source: the name's base
    std::string suffix;
    std::string extension;
    std::filesystem::path folder;
    base::CancelToken cancel;
    ShareRename rename;
    std::function<bool()> folderStillChosen; // base::ShareStagedOptions::folderStillChosen
};

// The partial under the first free name (base, base-2, …) by the staged publisher's share road
// (base::publishStagedOnShare): a taken name is never replaced but skipped. Step
// "publish"; the partial stays for the caller to remove on failure.
[[nodiscard]] std::expected<std::filesystem::path, JobFailure> publishOnShare(const SharePublication& publication);

} // namespace kestrova::engine
