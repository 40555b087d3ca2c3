// Private work folders: the work root, the safe-folder test, folders only the effective
// user can enter, and the sweeps that remove what earlier runs left behind.
// Everything here is synchronous, stateless and callable from any thread.
#pragma once

#include "kestrova_base/files/posix_acl.h"
#include "kestrova_base/files/user_folders.h"
#include "kestrova_base/log/sys_error.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::engine {

using Environment = platform::EnvironmentMap;
using platform::processEnvironment;
using SweepTime = std::chrono::system_clock::time_point;

// The one rule for the app and the command-line tool: TMPDIR when it is absolute, a folder
// owned by the effective user and `isSafeDirectory`; else `userWorkRoot` when it is such a
// folder; else $XDG_RUNTIME_DIR/kestrova/work when that is; else `userWorkRoot` all the same,
// which is then refused where it is used. Never fails.
std::filesystem::path resolveWorkRootFromEnvironment(const Environment& environment);
std::filesystem::path resolveWorkRoot();

// $XDG_CACHE_HOME/kestrova/work ($XDG_CACHE_HOME only when absolute; else $HOME/.cache,
// else the password database's home). Missing folders of the chain are made 0700, best effort.
std::filesystem::path userWorkRoot(const Environment& environment);

// The folder and every ancestor, along the given path and along its resolved form, are
// owned by root or the effective user, not group- or world-writable, on a local volume that
// enforces ownership, and carry no ACL entry that lets a named user or group write. An
// ancestor that is root's and sticky (/tmp) may be writable by all.
bool isSafeDirectory(const std::filesystem::path& folder);

// Why `isSafeDirectory` refuses the folder, naming the folder at fault; nullopt when it does not.
std::optional<std::string> unsafeFolderText(const std::filesystem::path& folder);

using platform::clearExtendedACL;

// open(path, O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC); -1 with errno on failure.
int openDirectoryNoFollow(const std::string& path);

struct PrivateDirectoryOperations {
    std::function<bool(int fd)> clearACL = clearExtendedACL;
    std::function<int(const std::string& path)> openDirectory = openDirectoryNoFollow;
    std::function<int(int fd, struct stat& st)> statDescriptor = [](int fd, struct stat& st) { return ::fstat(fd, &st); };
    // False for a folder made inside a destination, which may be shared with others: the new
    // folder is checked on its own descriptor all the same.
    bool requireSafeParent = true;
};

// mkdir 0700 under a safe parent, then verified on its descriptor: a directory of the
// effective user, same device and inode as made, permission bits exactly 0700 (a set-group-ID
// bit passed on by the parent stays), no ACL. EACCES for a
// refused check, else the failing call's errno. A folder that already exists fails EEXIST
// untouched; a folder made here and then refused is removed when it is still the same one.
[[nodiscard]] platform::SysResult<void> createPrivateDirectory(const std::filesystem::path& folder,
                                                 const PrivateDirectoryOperations& operations = {});

// root/"kestrova-work-XXXXXXXX" made with `createPrivateDirectory`.
[[nodiscard]] platform::SysResult<std::filesystem::path> makeWorkDirectory(const std::filesystem::path& root);

// The sweeps list the folder once (not recursively), never follow a symbolic link and
// return how many entries they removed. Entries whose age (now − newest modification date)
// is at least `olderThan` seconds go; a date after `now` never qualifies. A folder whose
// owner is recorded (platform/folder_owner.h) goes exactly when that owner is gone.

// "kestrova-work-" + 8 hex digits, a directory; age counts its direct entries' dates too.
std::int64_t removeStaleWorkDirectories(const std::filesystem::path& root, SweepTime now, double olderThan);
// ".converting-" + 8 hex digits + "-…", a regular file.
std::int64_t removeStalePartialOutputs(const std::filesystem::path& folder, SweepTime now, double olderThan);
// ".converting-" + 8 hex digits + "-frames", a directory holding only frame-export files.
std::int64_t removeStalePublications(const std::filesystem::path& folder, SweepTime now, double olderThan);
// ".kestrova-staging-" + 8 hex digits, a directory: staging folders made inside a destination.
std::int64_t removeStaleStagingFolders(const std::filesystem::path& folder, SweepTime now, double olderThan);

// "frames.json", "contact-sheet[-N].jpg", "NNNNNN.jpg|png", "frame-NNN-S.SSSs.jpg|png".
bool isFrameExportFileName(std::string_view name);

inline constexpr std::string_view kWorkFolderPrefix = "kestrova-work-";
inline constexpr std::string_view kPartialPrefix = ".converting-";
inline constexpr std::string_view kStagingFolderPrefix = ".kestrova-staging-";

} // namespace kestrova::engine
