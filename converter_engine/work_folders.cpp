#include "converter_engine/work_folders.h"

#include "kestrova_base/files/folder_owner.h"
#include "kestrova_base/files/posix_acl.h"
#include "kestrova_base/files/random_id.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/files/volume.h"
#include "kestrova_base/log/logger.h"
#include "kestrova_base/scope_exit.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/text/path_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace kestrova::engine {

using platform::AclKind;
using platform::AclTag;
using platform::SysResult;
using platform::UniqueFd;
namespace fs = std::filesystem;

namespace {

bool isHexDigit(char c)
{
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool allHex(std::string_view text)
{
    for (char c : text)
        if (!isHexDigit(c))
            return false;
    return true;
}

bool ownedByUsOrRoot(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

std::string octalMode(mode_t mode)
{
    std::string text;
    for (int shift = 9; shift >= 0; shift -= 3)
        text += static_cast<char>('0' + ((mode >> shift) & 07));
    return text;
}

// One folder of a walk: see `isSafeDirectory`. Above the folder itself, root's shared sticky
// folders (/tmp) pass: nobody else can remove or replace what we own inside them. Why it fails,
// for the log; nullopt when it passes.
std::optional<std::string> folderProblem(const std::string& path, bool isAncestor)
{
    auto linkStat = platform::statAt(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
    if (!linkStat)
        return "is missing (" + platform::errnoText(linkStat.error().code) + ")";
    if (!ownedByUsOrRoot(linkStat->st_uid))
        return "is owned by uid " + std::to_string(linkStat->st_uid);
    // A link owned by root or by us is followed; the checks below then see its target.
    int flags = O_PATH | O_DIRECTORY | (S_ISLNK(linkStat->st_mode) ? 0 : O_NOFOLLOW);
    auto fd = platform::openAt(AT_FDCWD, path, flags);
    if (!fd)
        return "cannot be opened as a folder (" + platform::errnoText(fd.error().code) + ")";
    auto st = platform::fstatFd(fd->get());
    auto volume = platform::volumeFactsOfFd(fd->get());
    if (!st || !volume)
        return std::string("cannot be read");
    const bool sharedSticky = isAncestor && st->st_uid == 0 && (st->st_mode & S_ISVTX) != 0;
    if (!S_ISDIR(st->st_mode))
        return std::string("is not a folder");
    if (!ownedByUsOrRoot(st->st_uid))
        return "is owned by uid " + std::to_string(st->st_uid);
    if ((st->st_mode & 022) != 0 && !sharedSticky)
        return "has mode " + octalMode(st->st_mode & 07777) + ", writable by other users";
    if (volume->volumeClass != platform::VolumeClass::posix)
        return "is on a " + volume->typeName + " drive without Linux permissions";
    auto acl = platform::readAcl(fd->get(), AclKind::access);
    if (!acl)
        return std::string("has an ACL that cannot be read");
    if (*acl && !sharedSticky) {
        for (const auto& entry : **acl)
            if ((entry.tag == AclTag::user || entry.tag == AclTag::group) && (entry.perm & platform::kAclWrite))
                return std::string("has an ACL entry that lets another user or group write");
    }
    return std::nullopt;
}

struct UnsafeFolder {
    fs::path folder;
    std::string problem;
};

// The first folder from `folder` up to "/" that fails `folderProblem`; nullopt when none does.
std::optional<UnsafeFolder> firstUnsafeOnWalk(fs::path folder)
{
    for (bool isAncestor = false;; isAncestor = true) {
        std::string text = folder.string();
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        if (auto problem = folderProblem(text, isAncestor))
            return UnsafeFolder{fs::path(text), std::move(*problem)};
        if (text == "/")
            return std::nullopt;
        folder = fs::path(text).parent_path();
        if (folder.empty())
            return UnsafeFolder{fs::path(text), "is not absolute"};
    }
}

// A work root candidate: an absolute folder of the effective user, safe all the way up.
bool isUsableWorkRoot(const fs::path& folder)
{
    auto st = platform::statAt(AT_FDCWD, folder.string(), 0);
    return st && S_ISDIR(st->st_mode) && st->st_uid == ::geteuid() && isSafeDirectory(folder);
}

// Makes the missing folders of base/kestrova/work 0700, best effort; an existing one is left as it is.
fs::path privateWorkFolderUnder(const fs::path& base)
{
    fs::path root = base / "kestrova" / "work";
    for (const fs::path& folder : {base, base / "kestrova", root})
        (void)platform::mkdirAt(AT_FDCWD, folder.string(), 0700);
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
    auto fd = platform::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!fd)
        return std::nullopt;
    auto names = platform::listDirectory(fd->get());
    if (!names)
        return std::nullopt;
    return Listing{std::move(*fd), std::move(*names)};
}

// The folder `name` under dirFd, only while it is still the one that was checked.
std::optional<UniqueFd> openCheckedFolder(int dirFd, const std::string& name, const struct stat& checked)
{
    auto fd = platform::openAt(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!fd)
        return std::nullopt;
    auto st = platform::fstatFd(fd->get());
    if (!st || !platform::sameFile(*st, checked))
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
    auto names = platform::listDirectory(folder->get());
    if (!names)
        return newest;
    for (const auto& entry : *names) {
        if (auto st = platform::statAt(folder->get(), entry, AT_SYMLINK_NOFOLLOW))
            newest = std::max(newest, modificationTime(*st));
    }
    return newest;
}

bool removeCheckedFolder(int dirFd, const std::string& name, const struct stat& checked)
{
    auto folder = openCheckedFolder(dirFd, name, checked);
    if (!folder)
        return false;
    if (auto names = platform::listDirectory(folder->get())) {
        for (const auto& entry : *names)
            (void)platform::removeTreeAt(folder->get(), entry);
    }
    return platform::unlinkAt(dirFd, name, AT_REMOVEDIR).has_value();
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
        auto st = platform::statAt(listing->folder.get(), name, AT_SYMLINK_NOFOLLOW);
        if (!st || !S_ISDIR(st->st_mode))
            continue;
        // A recorded owner decides: a live one keeps its folder however old, a dead one loses
        // it however new. Only folders without one are judged by age.
        platform::FolderOwner owner = platform::FolderOwner::unrecorded;
        if (auto folder = openCheckedFolder(listing->folder.get(), name, *st))
            owner = platform::folderOwner(folder->get());
        if (owner == platform::FolderOwner::alive)
            continue;
        if (owner == platform::FolderOwner::unrecorded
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

bool isStagingFolderName(std::string_view name)
{
    return name.size() == kStagingFolderPrefix.size() + 8 && name.starts_with(kStagingFolderPrefix)
        && allHex(name.substr(kStagingFolderPrefix.size()));
}

bool isPartialName(std::string_view name)
{
    std::size_t p = kPartialPrefix.size();
    return name.size() > p + 8 && name.starts_with(kPartialPrefix) && allHex(name.substr(p, 8)) && name[p + 8] == '-';
}

bool isFramesFolderName(std::string_view name)
{
    std::size_t p = kPartialPrefix.size();
    return name.size() == p + 8 + 7 && name.starts_with(kPartialPrefix) && allHex(name.substr(p, 8))
        && name.substr(p + 8) == "-frames";
}

bool consumeDigits(std::string_view& text, std::size_t exactly)
{
    if (text.size() < exactly)
        return false;
    for (std::size_t i = 0; i < exactly; ++i)
        if (!isAsciiDigit(text[i]))
            return false;
    text.remove_prefix(exactly);
    return true;
}

// One or more digits.
bool consumeSomeDigits(std::string_view& text)
{
    std::size_t count = 0;
    while (count < text.size() && isAsciiDigit(text[count]))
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

fs::path userWorkRoot(const Environment& environment)
{
    return privateWorkFolderUnder(platform::UserFolders::from(environment).cacheHome());
}

fs::path resolveWorkRootFromEnvironment(const Environment& environment)
{
    if (auto tmpdir = platform::absolutePathVariable(environment, "TMPDIR"); tmpdir && isUsableWorkRoot(*tmpdir))
        return *tmpdir;
    const fs::path cache = userWorkRoot(environment);
    if (isUsableWorkRoot(cache))
        return cache;
    // A cache folder others could tamper with: the session's private runtime folder serves instead.
    if (auto runtime = platform::absolutePathVariable(environment, "XDG_RUNTIME_DIR"); runtime && isUsableWorkRoot(*runtime)) {
        const fs::path root = privateWorkFolderUnder(*runtime);
        if (isUsableWorkRoot(root))
            return root;
    }
    return cache; // refused where it is used, with `unsafeFolderText` saying why
}

std::optional<std::string> unsafeFolderText(const fs::path& folder)
{
    std::optional<UnsafeFolder> unsafe;
    if (!folder.is_absolute())
        unsafe = UnsafeFolder{folder, "is not absolute"};
    else if (auto resolved = platform::realPath(folder.string()); !resolved)
        unsafe = UnsafeFolder{folder, "is missing (" + platform::errnoText(resolved.error().code) + ")"};
    else if (!(unsafe = firstUnsafeOnWalk(folder)))
        unsafe = firstUnsafeOnWalk(*resolved);
    if (!unsafe)
        return std::nullopt;
    // The text names the four possible reasons; the log says which one it was.
    platform::categoryLogger(platform::LogCategory::engine)
        .error("private work folder refused: %{public}s: %{public}s %{public}s", pathText(folder),
               pathText(unsafe->folder), unsafe->problem);
    std::string text = pathText(folder) + " was refused as a private work folder: ";
    if (unsafe->folder != folder)
        text += pathText(unsafe->folder) + ", above it, ";
    else
        text += "it ";
    return text + "is missing, belongs to another user, can be changed by other users, or lies on a drive without "
                  "Linux permissions.";
}

fs::path resolveWorkRoot()
{
    return resolveWorkRootFromEnvironment(processEnvironment());
}

bool isSafeDirectory(const fs::path& folder)
{
    if (!folder.is_absolute())
        return false;
    auto resolved = platform::realPath(folder.string());
    if (!resolved)
        return false;
    return !firstUnsafeOnWalk(folder) && !firstUnsafeOnWalk(*resolved);
}

int openDirectoryNoFollow(const std::string& path)
{
    return platform::retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC); });
}

platform::SysResult<void> createPrivateDirectory(const fs::path& folder, const PrivateDirectoryOperations& operations)
{
    const std::string path = folder.string();
    if (path.empty())
        return platform::sysFailure("createPrivateDirectory", EINVAL);
    if (operations.requireSafeParent && !isSafeDirectory(folder.parent_path()))
        return platform::sysFailure("createPrivateDirectory", EACCES);
    if (auto made = platform::mkdirAt(AT_FDCWD, path, 0700); !made)
        return std::unexpected(made.error());
    const uid_t me = ::geteuid();
    auto made = platform::statAt(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
    if (!made || !S_ISDIR(made->st_mode) || made->st_uid != me)
        return platform::sysFailure("createPrivateDirectory", EACCES);

    UniqueFd fd;
    // From here on a refused folder goes again, but only while it is still the one we made.
    platform::ScopeExit removeOnFailure([&] {
        fd.reset();
        auto now = platform::statAt(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
        if (now && S_ISDIR(now->st_mode) && now->st_uid == me && platform::sameFile(*now, *made))
            (void)platform::unlinkAt(AT_FDCWD, path, AT_REMOVEDIR);
    });
    int raw = operations.openDirectory(path);
    if (raw < 0)
        return platform::sysFailure("open");
    fd.reset(raw);
    struct stat st {};
    if (operations.statDescriptor(fd.get(), st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me
        || !platform::sameFile(st, *made))
        return platform::sysFailure("createPrivateDirectory", EACCES);
    if (auto changed = platform::restrictFolderToOwner(fd.get()); !changed)
        return std::unexpected(changed.error());
    auto after = platform::fstatFd(fd.get());
    if (!after || !S_ISDIR(after->st_mode) || after->st_uid != me || (after->st_mode & 0777) != 0700)
        return platform::sysFailure("createPrivateDirectory", EACCES);
    if (!operations.clearACL(fd.get()))
        return platform::sysFailure("createPrivateDirectory", EACCES);
    removeOnFailure.release();
    return {};
}

platform::SysResult<fs::path> makeWorkDirectory(const fs::path& root)
{
    fs::path folder = root / (std::string(kWorkFolderPrefix) + platform::randomHex(8));
    if (auto made = createPrivateDirectory(folder); !made)
        return std::unexpected(made.error());
    return folder;
}

std::int64_t removeStaleWorkDirectories(const fs::path& root, SweepTime now, double olderThan)
{
    return sweepFolders(root, now, olderThan, isWorkFolderName);
}

std::int64_t removeStaleStagingFolders(const fs::path& folder, SweepTime now, double olderThan)
{
    return sweepFolders(folder, now, olderThan, isStagingFolderName);
}

std::int64_t removeStalePartialOutputs(const fs::path& folder, SweepTime now, double olderThan)
{
    auto listing = listFolder(folder);
    if (!listing)
        return 0;
    std::int64_t removed = 0;
    for (const auto& name : listing->names) {
        if (!isPartialName(name))
            continue;
        auto st = platform::statAt(listing->folder.get(), name, AT_SYMLINK_NOFOLLOW);
        if (!st || !S_ISREG(st->st_mode) || !isOldEnough(modificationTime(*st), now, olderThan))
            continue;
        // Never recursive: whatever replaced the file since the check is not removed.
        if (platform::unlinkAt(listing->folder.get(), name, 0))
            ++removed;
    }
    return removed;
}

std::int64_t removeStalePublications(const fs::path& folder, SweepTime now, double olderThan)
{
    auto listing = listFolder(folder);
    if (!listing)
        return 0;
    std::int64_t removed = 0;
    for (const auto& name : listing->names) {
        if (!isFramesFolderName(name))
            continue;
        auto st = platform::statAt(listing->folder.get(), name, AT_SYMLINK_NOFOLLOW);
        if (!st || !S_ISDIR(st->st_mode))
            continue;
        auto frames = openCheckedFolder(listing->folder.get(), name, *st);
        if (!frames)
            continue;
        auto entries = platform::listDirectory(frames->get());
        if (!entries)
            continue;
        SweepTime newest = modificationTime(*st);
        bool onlyFrames = true;
        for (const auto& entry : *entries) {
            auto entryStat = platform::statAt(frames->get(), entry, AT_SYMLINK_NOFOLLOW);
            if (!entryStat || !S_ISREG(entryStat->st_mode) || !isFrameExportFileName(entry)) {
                onlyFrames = false;
                break;
            }
            newest = std::max(newest, modificationTime(*entryStat));
        }
        if (!onlyFrames || !isOldEnough(newest, now, olderThan))
            continue;
        for (const auto& entry : *entries)
            (void)platform::unlinkAt(frames->get(), entry, 0);
        if (platform::unlinkAt(listing->folder.get(), name, AT_REMOVEDIR))
            ++removed;
    }
    return removed;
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
