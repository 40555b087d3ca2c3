/*
 * Turns what stat, lstat, fstat or statx report into a device-and-inode identity. The path and
 * descriptor readers share one helper that retries the call while it is interrupted and gives none
 * on any other failure.
 */
#include "kestrova_base/files/file_identity.h"

#include <sys/sysmacros.h>

#include <cerrno>

namespace kestrova::base {

namespace {

template <typename Call>
std::optional<FileIdentity> statusIdentity(Call call)
{
    struct stat status {};
    int result = 0;
    // errno is read only when the call returned nonzero, so only an interrupted failure repeats
    // the call.
    do {
        result = call(status);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return std::nullopt;
    return FileIdentity::of(status);
}

} // namespace

FileIdentity FileIdentity::of(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

FileIdentity FileIdentity::of(const struct statx& status)
{
    // makedev rebuilds the dev_t from its major and minor numbers, so a statx identity compares
    // equal to the stat identity of the same file.
    return {static_cast<std::uint64_t>(makedev(status.stx_dev_major, status.stx_dev_minor)), status.stx_ino};
}

std::optional<FileIdentity> readFileIdentity(const std::filesystem::path& path, FinalLink link)
{
    return statusIdentity([&](struct stat& status) {
        return link == FinalLink::follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
    });
}

std::optional<FileIdentity> readFileIdentity(int descriptor)
{
    return statusIdentity([&](struct stat& status) { return ::fstat(descriptor, &status); });
}

} // namespace kestrova::base
