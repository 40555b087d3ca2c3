// The checks that keep recording folders private: a local volume that enforces ownership,
// folders of this user with mode 0700 and no ACL that lets anyone else in, and ancestors that
// no other user can write. Blocking; any thread but the GUI thread. Ownership, mode and ACL
// violations fail with EACCES, the error's call naming the folder at fault and the reason.
#pragma once

#include "Kestrova/recording/storage/recording_namespace_names.h"

#include "kestrova_base/files/unique_fd.h"

#include <filesystem>

namespace kestrova::app::recording_folders {

// Fails with unsupportedRecordingStorage unless the descriptor's volume is local and honours
// ownership (network, FAT, exFAT, NTFS and unknown file systems are refused).
[[nodiscard]] Result<void> checkFileSystem(int descriptor);

// False when a named user or group has an entry in the object's ACL, or a default ACL would
// hand entries to new files.
[[nodiscard]] Result<bool> hasNoAllowEntries(int descriptor);

// Makes a folder the caller just created private (0700, no ACL) and proves it: owner, mode
// and ACL are read back; anything else is unsupportedRecordingStorage.
[[nodiscard]] Result<void> securePrivateFolder(int descriptor);

enum class FolderPrivacy { any, requirePrivate };

// Opens a folder of this user without following a link in its last component. With
// requirePrivate it must already be 0700 without ACL entries.
[[nodiscard]] Result<base::UniqueFd> openFolder(const std::filesystem::path& folder, FolderPrivacy privacy);

// The folder and every folder above it, along the given path's own components, belong to
// this user or to root and are writable by nobody else (base::kNobodyElseWritesWalk).
[[nodiscard]] Result<void> checkAncestry(const std::filesystem::path& folder);

// realpath of the folder.
[[nodiscard]] Result<std::filesystem::path> resolvedFolder(const std::filesystem::path& folder);

} // namespace kestrova::app::recording_folders
