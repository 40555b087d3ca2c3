// The one routine that copies a file's data between two descriptors.
#pragma once

#include "kestrova_base/log/sys_error.h"
#include "kestrova_base/threads/cancel_token.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace kestrova::base {

// Data only, from both descriptors' current offsets: copy_file_range in chunks of at most
// 8 MiB with the token checked between them (read/write where the kernel cannot), writeback
// started as it goes so that the caller's fsync finds little left. `onCopied` hears of each
// chunk's size. ECANCELED when cancelled.
[[nodiscard]] SysResult<void> copyFileData(int sourceFd, int destinationFd, const CancelToken& cancel,
                             const std::function<void(std::uint64_t bytes)>& onCopied = {});

// A whole regular file's data copied as copyFileData does, then the target synced. EINVAL for
// a source that is not a regular file; EIO when the source's size, modification or change
// time differs from `recorded` (else from what it was when the copy began) once the copy is
// done, or the copy came out short. The target is left as it is on failure.
[[nodiscard]] SysResult<void> copyUnchangedFile(int sourceFd, int targetFd, const CancelToken& cancel,
                                  const std::optional<struct stat>& recorded = std::nullopt,
                                  const std::function<void(std::uint64_t bytes)>& onCopied = {});

} // namespace kestrova::base
