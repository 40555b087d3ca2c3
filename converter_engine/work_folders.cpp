#include "converter_engine/work_folders.h"

#include "converter_engine/engine_texts.h"
#include "kestrova_base/files/folder_owner.h"
#include "kestrova_base/files/safe_folder.h"
#include "kestrova_base/files/random_id.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/log/logger.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/text/path_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace kestrova::engine {

using base::SysResult;
using base::UniqueFd;
namespace fs = std::filesystem;

namespace {

bool isHexDigit(char c)
{
    return base::isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool allHex(std::string_view text)
{
    for (char c : text)
        if (!isHexDigit(c))
            return false;
    return true;
}

// Why the walk refused a folder, for the log.
std::string problemText(const base::UnsafeFolder& unsafe)
{
    using base::FolderFault;
    switch (unsafe.fault) {
    case FolderFault::notAbsolute:
        return "is not absolute";
    case FolderFault::missing:
        return "is missing (" + base::errnoText(unsafe.error.code) + ")";
    case FolderFault::notOwned:
        return "is owned by uid " + std::to_string(unsafe.status.st_uid);
    case FolderFault::notOpenable:
        return "cannot be opened as a folder (" + base::errnoText(unsafe.error.code) + ")";
    case FolderFault::unreadable:
        return "cannot be read";
    case FolderFault::notFolder:
        return "is not a folder";
    case FolderFault::writableByOthers:
        return "has mode " + base::octalMode(unsafe.status.st_mode & 07777) + ", writable by other users";
    case FolderFault::foreignVolume:
        return "is on a " + unsafe.volumeType + " drive without Linux permissions";
    case FolderFault::aclUnreadable:
        return "has an ACL that cannot be read";
    case FolderFault::aclLetsOthersIn:
        return "has an ACL entry that lets another user or group write";
    }
    return "cannot be read";
}

// A work root candidate: an absolute folder of the effective user, safe all the way up.
bool isUsableWorkRoot(const fs::path& folder)
{
    auto st = base::statAt(AT_FDCWD, folder.string(), 0);
    return st && S_ISDIR(st->st_mode) && st->st_uid == ::geteuid() && base::isSafeDirectory(folder);
}

// Makes the missing folders of base/kestrova/work 0700, best effort; an existing one is left as it is.
fs::path privateWorkFolderUnder(const fs::path& base)
{
    fs::path root = base / "kestrova" / "work";
    for (const fs::path& folder : {base, base / "kestrova", root})
        (void)base::mkdirAt(AT_FDCWD, folder.string(), 0700);
    return root;
}

SweepTime modificationTime(const struct stat& st)
{
    auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return SweepTime(std::chrono::duration_cast<SweepTime::duration>(since));
}

bool isOldEnough(SweepTime newest, SweepTime now, double olderThan)
{
    if (newest > now)
        return false;
    return std::chrono::duration<double>(now - newest).count() >= olderThan;
}

struct Listing {
    UniqueFd folder;
    std::vector<std::string> names;
};

std::optional<Listing> listFolder(const fs::path& folder)
{
    auto fd = base::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!fd)
        return std::nullopt;
    auto names = base::listDirectory(fd->get());
    if (!names)
        return std::nullopt;
    return Listing{std::move(*fd), std::move(*names)};
}

// The folder `name` under dirFd, only while it is still the one that was checked.
std::optional<UniqueFd> openCheckedFolder(int dirFd, const std::string& name, const struct stat& checked)
{
    auto fd = base::openAt(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!fd)
        return std::nullopt;
    auto st = base::fstatFd(fd->get());
    if (!st || !base::sameFile(*st, checked))
        return std::nullopt;
    return std::move(*fd);
}

// Newest date of a folder and its direct entries; the folder's own date when it cannot be listed.
SweepTime newestDate(int dirFd, const std::string& name, const struct stat& checked)
{
    SweepTime newest = modificationTime(checked);
    auto folder = openCheckedFolder(dirFd, name, checked);
    if (!folder)
        return newest;
    auto names = base::listDirectory(folder->get());
    if (!names)
        return newest;
    for (const auto& entry : *names) {
        if (auto st = base::statAt(folder->get(), entry, AT_SYMLINK_NOFOLLOW))
            newest = std::max(newest, modificationTime(*st));
    }
    return newest;
}

bool removeCheckedFolder(int dirFd, const std::string& name, const struct stat& checked)
{
    auto folder = openCheckedFolder(dirFd, name, checked);
    if (!folder)
        return false;
    if (auto names = base::listDirectory(folder->get())) {
        for (const auto& entry : *names)
            (void)base::removeTreeAt(folder->get(), entry);
    }
    return base::unlinkAt(dirFd, name, AT_REMOVEDIR).has_value();
}

// A sweep of folder-shaped entries whose age includes their direct entries.
std::int64_t sweepFolders(const fs::path& root, SweepTime now, double olderThan, bool (*matches)(std::string_view))
{
    auto listing = listFolder(root);
    if (!listing)
        return 0;
    std::int64_t removed = 0;
    for (const auto& name : listing->names) {
        if (!matches(name))
            continue;
        auto st = base::statAt(listing->folder.get(), name, AT_SYMLINK_NOFOLLOW);
        // Only our own: in a folder others may write in, anyone can make a folder of our name.
        if (!st || !S_ISDIR(st->st_mode) || st->st_uid != ::geteuid())
            continue;
        // A recorded owner decides: a live one keeps its folder however old, a dead one loses
        // it however new. Only folders without one are judged by age.
        base::FolderOwner owner = base::FolderOwner::unrecorded;
        if (auto folder = openCheckedFolder(listing->folder.get(), name, *st))
            owner = base::folderOwner(folder->get());
        if (owner == base::FolderOwner::alive)
            continue;
        if (owner == base::FolderOwner::unrecorded
            && !isOldEnough(newestDate(listing->folder.get(), name, *st), now, olderThan))
            continue;
        if (removeCheckedFolder(listing->folder.get(), name, *st))
            ++removed;
    }
    return removed;
}

bool isWorkFolderName(std::string_view name)
{
    return name.size() == kWorkFolderPrefix.size() + 8 && name.starts_with(kWorkFolderPrefix)
        && allHex(name.substr(kWorkFolderPrefix.size()));
}

bool consumeDigits(std::string_view& text, std::size_t exactly)
{
    if (text.size() < exactly)
        return false;
    for (std::size_t i = 0; i < exactly; ++i)
        if (!base::isAsciiDigit(text[i]))
            return false;
    text.remove_prefix(exactly);
    return true;
}

// One or more digits.
bool consumeSomeDigits(std::string_view& text)
{
    std::size_t count = 0;
    while (count < text.size() && base::isAsciiDigit(text[count]))
        ++count;
    text.remove_prefix(count);
    return count > 0;
}

bool consume(std::string_view& text, std::string_view literal)
{
    if (!text.starts_with(literal))
        return false;
    text.remove_prefix(literal.size());
    return true;
}

bool isImageExtension(std::string_view rest)
{
    return rest == ".jpg" || rest == ".png";
}

} // namespace

fs::path userWorkRoot(const base::EnvironmentMap& environment)
{
    return privateWorkFolderUnder(base::UserFolders::from(environment).cacheHome());
}

fs::path resolveWorkRootFromEnvironment(const base::EnvironmentMap& environment)
{
    if (auto tmpdir = base::absolutePathVariable(environment, "TMPDIR"); tmpdir && isUsableWorkRoot(*tmpdir))
        return *tmpdir;
    const fs::path cache = userWorkRoot(environment);
    if (isUsableWorkRoot(cache))
        return cache;
    // A cache folder others could tamper with: the session's private runtime folder serves instead.
    if (auto runtime = base::absolutePathVariable(environment, "XDG_RUNTIME_DIR"); runtime && isUsableWorkRoot(*runtime)) {
        const fs::path root = privateWorkFolderUnder(*runtime);
        if (isUsableWorkRoot(root))
            return root;
    }
    return cache; // refused where it is used, with `unsafeFolderText` saying why
}

namespace {

// A folder that could not be made because its drive is full or read-only (a home drive that
// filled up before the work root was first made): that drive, in the words of its cause.
std::optional<std::string> blockedDriveText(const fs::path& missing)
{
    fs::path folder = missing.parent_path();
    auto drive = base::statvfsPath(folder.string());
    while (!drive && !folder.empty() && folder != folder.root_path()) {
        folder = folder.parent_path();
        drive = base::statvfsPath(folder.string());
    }
    if (!drive)
        return std::nullopt;
    if (drive->f_flag & ST_RDONLY)
        return readOnlyDriveText(folder);
    if (drive->f_bavail == 0)
        return base::diskFullText(folder);
    return std::nullopt;
}

} // namespace

std::optional<std::string> unsafeFolderText(const fs::path& folder)
{
    auto unsafe = base::firstUnsafeFolder(folder);
    if (!unsafe)
        return std::nullopt;
    if (unsafe->fault == base::FolderFault::missing)
        if (auto blocked = blockedDriveText(unsafe->folder))
            return blocked;
    // The text names the four possible reasons; the log says which one it was.
    base::categoryLogger(base::LogCategory::engine)
        .error("private work folder refused: %{public}s: %{public}s %{public}s", base::pathText(folder),
               base::pathText(unsafe->folder), problemText(*unsafe));
    return refusedWorkFolderText(base::pathText(folder),
                                 unsafe->folder != folder ? std::optional(base::pathText(unsafe->folder)) : std::nullopt);
}

fs::path resolveWorkRoot()
{
    return resolveWorkRootFromEnvironment(base::processEnvironment());
}

base::SysResult<fs::path> makeWorkDirectory(const fs::path& root)
{
    fs::path folder = root / (std::string(kWorkFolderPrefix) + base::randomHex(8));
    if (auto made = base::createPrivateDirectory(folder); !made)
        return std::unexpected(made.error());
    return folder;
}

std::int64_t removeStaleWorkDirectories(const fs::path& root, SweepTime now, double olderThan)
{
    return sweepFolders(root, now, olderThan, isWorkFolderName);
}

std::int64_t removeStalePartialOutputs(const fs::path& folder, SweepTime now, double olderThan)
{
    auto listing = listFolder(folder);
    if (!listing)
        return 0;
    std::int64_t removed = 0;
    for (const auto& name : listing->names) {
        if (!isPartialFileName(name))
            continue;
        auto st = base::statAt(listing->folder.get(), name, AT_SYMLINK_NOFOLLOW);
        if (!st || !S_ISREG(st->st_mode) || st->st_uid != ::geteuid()
            || !isOldEnough(modificationTime(*st), now, olderThan))
            continue;
        // Never recursive: whatever replaced the file since the check is not removed.
        if (base::unlinkAt(listing->folder.get(), name, 0))
            ++removed;
    }
    return removed;
}

bool isPartialFileName(std::string_view name)
{
    std::size_t p = kPartialPrefix.size();
    return name.size() > p + 8 && name.starts_with(kPartialPrefix) && allHex(name.substr(p, 8)) && name[p + 8] == '-';
}

bool isFrameExportFileName(std::string_view name)
{
    if (name == "frames.json")
        return true;
    std::string_view rest = name;
    if (consume(rest, "contact-sheet")) {
        if (consume(rest, "-") && !consumeSomeDigits(rest))
            return false;
        return rest == ".jpg";
    }
    rest = name;
    if (consume(rest, "frame-")) {
        return consumeDigits(rest, 3) && consume(rest, "-") && consumeSomeDigits(rest) && consume(rest, ".")
            && consumeDigits(rest, 3) && consume(rest, "s") && isImageExtension(rest);
    }
    rest = name;
    return consumeDigits(rest, 6) && isImageExtension(rest);
}

} // namespace kestrova::engine
