/*
 * Reads a whole file through one descriptor and refuses anything that is not a regular file or is
 * larger than the caller's limit. The size is checked both by fstat and by counting the bytes
 * actually read.
 */
#include "kestrova_base/files/regular_file_read.h"

#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>

namespace kestrova::base {

std::expected<std::string, RegularFileReadError> readRegularFile(int dirFd, const std::string& path,
                                                                 std::size_t limit, FinalLinkRead finalLink)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int noFollow = finalLink == FinalLinkRead::refuse ? O_NOFOLLOW : 0;
    auto fd = openAt(dirFd, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | noFollow);
    if (!fd)
        return std::unexpected(RegularFileReadError(fd.error()));
    auto st = fstatFd(fd->get());
    if (!st)
        return std::unexpected(RegularFileReadError(st.error()));
    if (!S_ISREG(st->st_mode))
        return std::unexpected(RegularFileReadError(RegularFileRefusal::notRegularFile));
    // The size reported by stat is checked first, so a file that is already too large fails before
    // any read.
    if (st->st_size < 0 || static_cast<std::uint64_t>(st->st_size) > limit)
        return std::unexpected(RegularFileReadError(RegularFileRefusal::tooLarge));
    // A regular file's reads never block, whatever O_NONBLOCK says.
    std::string data;
    data.reserve(static_cast<std::size_t>(st->st_size));
    char buffer[65536];
    for (;;) {
        // Asking for up to limit + 1 bytes makes growth past the limit visible. With limit 10 and
        // a file that has grown to 11 bytes, the eleventh byte arrives and tooLarge is returned.
        std::size_t want = std::min(sizeof buffer, limit + 1 - data.size());
        auto got = readFd(fd->get(), buffer, want);
        if (!got)
            return std::unexpected(RegularFileReadError(got.error()));
        if (*got == 0)
            break;
        data.append(buffer, *got);
        if (data.size() > limit)
            return std::unexpected(RegularFileReadError(RegularFileRefusal::tooLarge));
    }
    return data;
}

} // namespace kestrova::base
