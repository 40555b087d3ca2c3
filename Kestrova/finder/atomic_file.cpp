/*
 * Writes a file through a temporary sibling and a rename. Every check, write and fsync goes
 * through descriptors relative to the target's folder. makeFolders creates an absolute path's
 * folders one component at a time.
 */
#include "Kestrova/finder/atomic_file.h"

#include "converter_engine/platform/random_id.h"
#include "converter_engine/platform/scope_exit.h"
#include "converter_engine/platform/sys_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace kestrova::app {

using platform::SysError;

platform::SysResult<void> writeFileAtomically(int dirFd, const std::string& name, std::string_view contents,
                                              mode_t mode)
{
    // The name is examined without following a link. A missing name is fine, and any other stat
    // error is returned.
    auto existing = platform::statAt(dirFd, name, AT_SYMLINK_NOFOLLOW);
    if (existing) {
        if (S_ISLNK(existing->st_mode))
            return std::unexpected(SysError{"writeFileAtomically", ELOOP});
        if (!S_ISREG(existing->st_mode))
            return std::unexpected(SysError{"writeFileAtomically", EISDIR});
    } else if (existing.error().code != ENOENT) {
        return std::unexpected(existing.error());
    }
    // A random suffix together with O_EXCL keeps a leftover or concurrent file from sharing the
    // temp name. The leading dot hides the temp file from ordinary listings.
    const std::string temp = "." + name + ".tmp-" + platform::randomHex(8);
    auto out = platform::openAt(dirFd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!out)
        return std::unexpected(out.error());
    // Until it is released, every early return below removes the temp file.
    platform::ScopeExit discard([&] { (void)platform::unlinkAt(dirFd, temp, 0); });
    if (auto written = platform::writeAll(out->get(), contents.data(), contents.size()); !written)
        return written;
    if (auto moded = platform::fchmodFd(out->get(), mode); !moded)
        return moded;
    if (auto synced = platform::fsyncFd(out->get()); !synced)
        return synced;
    // The descriptor is closed only after the contents and mode are synced.
    out->reset();
    auto claimed = platform::renameNoReplaceAt(dirFd, temp, dirFd, name);
    // The exclusive rename fails with EEXIST when the name is taken. The name is then checked
    // again, and only a regular file is replaced. Any other rename error is returned as it is.
    if (!claimed && claimed.error().code == EEXIST) {
        // Only a regular file is replaced; anything else that appeared meanwhile stays.
        auto now = platform::statAt(dirFd, name, AT_SYMLINK_NOFOLLOW);
        if (!now)
            return std::unexpected(now.error());
        if (!S_ISREG(now->st_mode))
            return std::unexpected(SysError{"writeFileAtomically", S_ISLNK(now->st_mode) ? ELOOP : EISDIR});
        claimed = platform::renameAt(dirFd, temp, dirFd, name);
    }
    if (!claimed)
        return claimed;
    // The temp name has now become the target, so the guard must not unlink it.
    discard.release();
    // Syncing the folder makes the rename itself durable; a failure here is reported even though
    // the file is already in place.
    return platform::fsyncFd(dirFd);
}

platform::SysResult<void> makeFolders(const std::string& path)
{
    std::filesystem::path partial;
    // For example, "/a/b" yields "/", "a" and "b", so mkdir is tried on "/", "/a" and "/a/b". "/"
    // answers EEXIST and is passed over.
    for (const auto& part : std::filesystem::path(path)) {
        partial /= part;
        if (auto made = platform::mkdirAt(AT_FDCWD, partial.string(), 0700); !made && made.error().code != EEXIST)
            return made;
    }
    return {};
}

} // namespace kestrova::app
