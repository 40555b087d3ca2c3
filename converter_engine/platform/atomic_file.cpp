/*
 * Writes bytes through an exclusively created, fsynced temporary in the target's folder, then
 * renames it onto the target name. A free name is claimed without replacing; an existing file is
 * replaced only when the options allow it. Any failure after the temporary exists removes it.
 */
#include "converter_engine/platform/atomic_file.h"

#include "converter_engine/platform/random_id.h"
#include "converter_engine/platform/sys_file.h"

#include <fcntl.h>

namespace kestrova::platform {

namespace {
constexpr int kTemporaryNameAttempts = 8;
}

SysResult<void> writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                    const AtomicWriteOptions& options)
{
    std::filesystem::path folder = target.parent_path();
    // A bare file name is written in the current directory.
    if (folder.empty())
        folder = ".";
    const std::string name = target.filename().string();
    auto folderFd = openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!folderFd)
        return std::unexpected(folderFd.error());

    std::string temporary;
    UniqueFd fd;
    // Up to eight random names are tried; only EEXIST moves on to the next name, and any other
    // open error returns at once.
    for (int attempt = 0; attempt < kTemporaryNameAttempts && !fd; ++attempt) {
        temporary = options.temporaryPrefix + randomHex(8) + ".tmp";
        auto opened = openAt(folderFd->get(), temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, options.mode);
        if (opened)
            fd = std::move(*opened);
        else if (opened.error().code != EEXIST)
            return std::unexpected(opened.error());
    }
    if (!fd)
        return sysFailure("openat", EEXIST);

    // Closes the descriptor and unlinks the temporary before returning the error.
    auto discard = [&](SysError error) -> SysResult<void> {
        fd.reset();
        (void)unlinkAt(folderFd->get(), temporary, 0);
        return std::unexpected(std::move(error));
    };
    if (auto written = writeAll(fd.get(), bytes.data(), bytes.size()); !written)
        return discard(written.error());
    if (auto synced = fsyncFd(fd.get()); !synced)
        return discard(synced.error());
    fd.reset();

    // A name found free is claimed exclusively; only a file seen there is replaced.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto existing = statAt(folderFd->get(), name, AT_SYMLINK_NOFOLLOW);
        if (!existing) {
            auto claimed = renameNoReplaceAt(folderFd->get(), temporary, folderFd->get(), name);
            if (claimed)
                break;
            // If a file appears between the stat and the rename, the loop makes one more pass,
            // which then sees the file and takes the replace path; a second EEXIST is returned.
            if (claimed.error().code == EEXIST && attempt == 0)
                continue;
            return discard(claimed.error());
        }
        if (!options.replaceExisting)
            return discard(SysError{"writeFileAtomically", EEXIST});
        if (options.mayReplace && !options.mayReplace(*existing))
            return discard(SysError{"writeFileAtomically", EPERM});
        auto replaced = renameAt(folderFd->get(), temporary, folderFd->get(), name);
        if (!replaced)
            return discard(replaced.error());
        break;
    }
    (void)fsyncFd(folderFd->get());
    return {};
}

} // namespace kestrova::platform
