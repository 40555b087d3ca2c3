#include "kestrova_base/files/atomic_file.h"

#include "kestrova_base/files/random_id.h"
#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>

namespace kestrova::base {

namespace {
constexpr int kTemporaryNameAttempts = 8;

struct TemporaryFile {
    UniqueFd fd;
    std::string name;
};

// A new file of ours under a random name in the folder; never follows or reuses a name.
[[nodiscard]] SysResult<TemporaryFile> createTemporary(int dirFd, const std::string& prefix, std::string_view suffix, mode_t mode)
{
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::string name = prefix + randomHex(8) + std::string(suffix);
        auto opened = openAt(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (opened)
            return TemporaryFile{std::move(*opened), std::move(name)};
        if (opened.error().code != EEXIST)
            return std::unexpected(opened.error());
    }
    return sysFailure("openat", EEXIST);
}
} // namespace

SysResult<void> writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                    const AtomicWriteOptions& options)
{
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    auto folderFd = openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!folderFd)
        return std::unexpected(folderFd.error());
    return writeFileAtomically(folderFd->get(), target.filename().string(), bytes, options);
}

SysResult<void> writeFileAtomically(int dirFd, const std::string& name, std::string_view bytes,
                                    const AtomicWriteOptions& options)
{
    auto created = createTemporary(dirFd, options.temporaryPrefix, options.temporarySuffix, options.mode);
    if (!created)
        return std::unexpected(created.error());
    UniqueFd fd = std::move(created->fd);
    const std::string temporary = std::move(created->name);
    const auto made = fstatFd(fd.get());
    // Others who may write in the folder can rename our file away or put another under its
    // name: only our own file is ever removed, renamed or reported as written.
    // NOTE: each look is followed by an act on the name, and the name may change in between. The
    // act is then harmless: within this one folder, a non-directory unlinked, or an entry renamed
    // over nothing but a file or an empty folder, which whoever could swap the name may do there
    // themselves; a sticky folder lets nobody else swap our names at all. Nothing is ever moved
    // back, or out of the folder.
    const auto isOurs = [&](const std::string& entry) {
        auto named = statAt(dirFd, entry, AT_SYMLINK_NOFOLLOW);
        return made && named && sameFile(*named, *made);
    };

    auto discard = [&](SysError error) -> SysResult<void> {
        if (isOurs(temporary))
            (void)unlinkAt(dirFd, temporary, 0);
        fd.reset();
        return std::unexpected(std::move(error));
    };
    if (!made)
        return discard(made.error());
    if (options.onTemporaryFile) {
        if (auto prepared = options.onTemporaryFile(fd.get()); !prepared)
            return discard(prepared.error());
    }
    if (auto written = writeAll(fd.get(), bytes.data(), bytes.size()); !written)
        return discard(written.error());
    if (options.exactMode) {
        if (auto moded = fchmodFd(fd.get(), options.mode); !moded)
            return discard(moded.error());
    }
    if (auto synced = fsyncFd(fd.get()); !synced)
        return discard(synced.error());
    if (options.beforeClaim) {
        if (auto ready = options.beforeClaim(); !ready)
            return discard(ready.error());
    }

    if (!isOurs(temporary))
        return discard(SysError{"writeFileAtomically", ESTALE});
    // A name found free is claimed exclusively; only a file seen there is replaced.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto existing = statAt(dirFd, name, AT_SYMLINK_NOFOLLOW);
        if (!existing) {
            if (existing.error().code != ENOENT)
                return discard(existing.error());
            auto claimed = renameNoReplaceAt(dirFd, temporary, dirFd, name);
            if (claimed)
                break;
            if (claimed.error().code == EEXIST && attempt == 0)
                continue;
            return discard(claimed.error());
        }
        if (!options.replaceExisting)
            return discard(SysError{"writeFileAtomically", EEXIST});
        if (!S_ISREG(existing->st_mode))
            return discard(SysError{"writeFileAtomically", S_ISLNK(existing->st_mode) ? ELOOP : EISDIR});
        if (options.mayReplace && !options.mayReplace(*existing))
            return discard(SysError{"writeFileAtomically", EPERM});
        auto replaced = renameAt(dirFd, temporary, dirFd, name);
        if (!replaced)
            return discard(replaced.error());
        break;
    }
    // What the rename moved must have been our file; something else is left where it went.
    if (!isOurs(name)) {
        fd.reset();
        return sysFailure("writeFileAtomically", ESTALE);
    }
    fd.reset();
    (void)fsyncFd(dirFd);
    return {};
}

} // namespace kestrova::base
