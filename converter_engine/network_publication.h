// Publishing onto a network share (an SMB share mounted through GVfs, NFS): the share cannot
// hold our private staging folder, so the encode stays in the local work folder, is copied
// into a hidden partial file created exclusively on the share, verified there, and given its
// name by a rename that never replaces. A share that cannot promise both is refused before
// anything is encoded. Runs on the job's thread.
#pragma once

#include "converter_engine/job_failure.h"
#include "converter_engine/platform/cancel_token.h"
#include "converter_engine/platform/sys_error.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::engine {

inline constexpr std::string_view kShareCannotPublishText =
    "This shared folder can’t save a file without risking one that’s already there: it doesn’t refuse to "
    "create or rename onto an existing name. Nothing was converted. Choose another folder.";

// The volume is a network file system whose ownership we cannot rely on: the road above.
bool isNetworkShare(const std::filesystem::path& folder);

// The rename the share is asked for; platform::renameNoReplaceAt unless a test says otherwise.
using ShareRename = std::function<platform::SysResult<void>(int fromFolderFd, const std::string& fromName,
                                                            int toFolderFd, const std::string& toName)>;

// Tries, with hidden files of our own, that the share refuses an exclusive create of a taken
// name and a no-replace rename onto one, and that the refused rename left the file it met as it
// was. Step "destination" with EOPNOTSUPP and kShareCannotPublishText when it does not.
std::expected<void, JobFailure> checkShareCanPublish(const std::filesystem::path& folder, const ShareRename& rename = {});

struct SharePublication {
    std::filesystem::path partial; // verified, hidden, in the destination folder
    std::filesystem::path source;  // the job's source: the name's base
    std::string suffix;
    std::string extension;
    std::filesystem::path folder;
    platform::CancelToken cancel;
    ShareRename rename;
};

// The partial under the first free name (base, base-2, …): a taken name is never replaced but
// skipped. Step "publish"; the partial stays for the caller to remove on failure.
std::expected<std::filesystem::path, JobFailure> publishOnShare(const SharePublication& publication);

} // namespace kestrova::engine
