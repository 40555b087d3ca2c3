// The storage probe's default reader: free bytes and volume of a folder, optionally made
// first. Blocking, possibly for as long as a hung volume takes; never on the GUI thread.
#pragma once

#include "Kestrova/recording/storage/recording_storage_status.h"

#include <filesystem>

namespace kestrova::app {

// With `createDirectory`, the folder and its missing parents are made first, with the
// permissions the user's file-creation mask gives any new folder. A folder that does not
// exist (ENOENT, ENOTDIR) is unavailable; every other failure is unknown.
RecordingStorageStatus readFolderCapacity(const std::filesystem::path& folder, bool createDirectory);

} // namespace kestrova::app
