// Reading a small file that outside input names: a FIFO or device never stalls the open or
// the read, anything but a regular file is refused, and the size is bounded.
#pragma once

#include "kestrova_base/log/sys_error.h"

#include <cstddef>
#include <expected>
#include <string>
#include <variant>

namespace kestrova::base {

enum class RegularFileRefusal { notRegularFile, tooLarge };
// Whether a symbolic link as the path's last part is read through or refused (ELOOP).
enum class FinalLinkRead { follow, refuse };
using RegularFileReadError = std::variant<SysError, RegularFileRefusal>;

// The whole file at path (relative to dirFd), at most `limit` bytes. The open is non-blocking
// and the type is checked on the open descriptor, so a link swapped in between cannot lead
// the read elsewhere. A file that grows past the limit while read is tooLarge. Any thread.
[[nodiscard]] std::expected<std::string, RegularFileReadError> readRegularFile(int dirFd, const std::string& path,
                                                                 std::size_t limit,
                                                                 FinalLinkRead finalLink = FinalLinkRead::follow);

} // namespace kestrova::base
