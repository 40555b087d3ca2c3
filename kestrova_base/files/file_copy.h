// The one routine that copies a file's data between two descriptors.
#pragma once

#include "kestrova_base/log/sys_error.h"
#include "kestrova_base/threads/cancel_token.h"

#include <cstdint>
#include <functional>

namespace kestrova::platform {

// Data only, from both descriptors' current offsets: copy_file_range in chunks of at most
// 8 MiB with the token checked between them (read/write where the kernel cannot), writeback
// started as it goes so that the caller's fsync finds little left. `onCopied` hears of each
// chunk's size. ECANCELED when cancelled.
[[nodiscard]] SysResult<void> copyFileData(int sourceFd, int destinationFd, const CancelToken& cancel,
                             const std::function<void(std::uint64_t bytes)>& onCopied = {});

} // namespace kestrova::platform
