// Private work folders: the work root, why a folder is refused as one, and the sweeps that
// remove what earlier runs left behind. The safe-folder test and the private folders
// themselves are platform's (kestrova_base/files/safe_folder.h).
// Everything here is synchronous, stateless and callable from any thread.
#pragma once

#include "kestrova_base/files/user_folders.h"
#include "kestrova_base/log/sys_error.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::engine {

using SweepTime = std::chrono::system_clock::time_point;

// The one rule for the app and the command-line tool: TMPDIR when it is absolute, a folder
// owned by the effective user and `isSafeDirectory`; else `userWorkRoot` when it is such a
// folder; else $XDG_RUNTIME_DIR/kestrova/work when that is; else `userWorkRoot` all the same,
// which is then refused where it is used. Never fails.
std::filesystem::path resolveWorkRootFromEnvironment(const base::EnvironmentMap& environment);
std::filesystem::path resolveWorkRoot();

// $XDG_CACHE_HOME/kestrova/work ($XDG_CACHE_HOME only when absolute; else $HOME/.cache,
// else the password database's home). Missing folders of the chain are made 0700, best effort.
std::filesystem::path userWorkRoot(const base::EnvironmentMap& environment);

// Why base::isSafeDirectory refuses the folder, naming the folder at fault; for a folder missing
// because its drive is full or read-only, that drive and its cause. Nullopt when it is not refused.
std::optional<std::string> unsafeFolderText(const std::filesystem::path& folder);

// root/"kestrova-work-XXXXXXXX" made with base::createPrivateDirectory.
[[nodiscard]] base::SysResult<std::filesystem::path> makeWorkDirectory(const std::filesystem::path& root);

// The sweeps by name list the folder once (not recursively), never follow a symbolic link and
// return how many entries they removed. Entries whose age (now − newest modification date)
// is at least `olderThan` seconds go; a date after `now` never qualifies. A folder whose
// owner is recorded (platform/folder_owner.h) goes exactly when that owner is gone.
// Folders in a destination are never judged so: others may give a folder of the user's our
// name there. Their sweep asks for proof (made_folder_records.h).

// "kestrova-work-" + 8 hex digits, a directory; age counts its direct entries' dates too.
std::int64_t removeStaleWorkDirectories(const std::filesystem::path& root, SweepTime now, double olderThan);
// ".converting-" + 8 hex digits + "-…", a regular file. In a folder others may write in, whoever
// can give a file of the user's such a name could as well remove it.
std::int64_t removeStalePartialOutputs(const std::filesystem::path& folder, SweepTime now, double olderThan);

// ".converting-" + 8 hex digits + "-…".
bool isPartialFileName(std::string_view name);
// "frames.json", "contact-sheet[-N].jpg", "NNNNNN.jpg|png", "frame-NNN-S.SSSs.jpg|png".
bool isFrameExportFileName(std::string_view name);

inline constexpr std::string_view kWorkFolderPrefix = "kestrova-work-";
inline constexpr std::string_view kPartialPrefix = ".converting-";
inline constexpr std::string_view kStagingFolderPrefix = ".kestrova-staging-";

} // namespace kestrova::engine
