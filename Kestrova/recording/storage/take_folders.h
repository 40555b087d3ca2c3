// Take folders in the private recovery root and their leases. Blocking; any thread but the
// GUI thread. No operation waits for a lock.
#pragma once

#include "Kestrova/recording/storage/recording_identity.h"
#include "Kestrova/recording/storage/recording_lease.h"
#include "Kestrova/recording/storage/recording_namespace_names.h"

#include <filesystem>
#include <map>
#include <string>

namespace kestrova::app::recording_folders {

// Creates the recovery root privately (its missing parents 0700 first), or checks that an
// existing one is already private: an existing root is refused, never repaired.
[[nodiscard]] Result<void> ensurePrivateRoot(const std::filesystem::path& root);

// A new empty private folder "Unfinished Recording <UUID>" in the root; nothing locks it yet.
[[nodiscard]] Result<std::filesystem::path> makeTakeFolder(const std::filesystem::path& root);

// The folder (or the root) is private and every folder above it, as given and as resolved,
// is safe from other users.
[[nodiscard]] Result<void> verifyTakeFolder(const std::filesystem::path& folder);

// Takes the take folder's exclusive lock without waiting: recordingInUse when anyone else,
// this process included, holds it.
[[nodiscard]] Result<LeaseRef> acquireLease(const std::filesystem::path& folder);

// recordingInUse unless the lease still locks the folder that the path names.
[[nodiscard]] Result<void> verifyLease(const Lease& lease, const std::filesystem::path& folder);

// Best effort, for rolling back a take that never completed: each named file goes only if it
// is still this user's regular file with the recorded identity, then the folder if it is now
// empty and still the leased one. Nothing is reported.
void removeTakeFiles(const std::filesystem::path& folder, const Lease& lease,
                     const std::map<std::string, Identity>& files);

} // namespace kestrova::app::recording_folders
