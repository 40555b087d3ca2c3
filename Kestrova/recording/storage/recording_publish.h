// Publishing a finished recording into the user's folder: a full copy staged in a private
// hidden folder on the destination's volume, given the permissions a new file there would
// get, then renamed into place without ever replacing anything. Blocking; any thread but the
// GUI thread.
#pragma once

#include "Kestrova/recording/storage/recording_identity.h"
#include "Kestrova/recording/storage/recording_namespace_names.h"

#include <filesystem>
#include <optional>

namespace kestrova::app::RecordingFolders {

// Copies a regular file's bytes (copy_file_range, so a reflink where the file system has
// one) from both descriptors' current offsets and syncs the target. EINVAL for a source that
// is not a regular file; EIO when the source's size, modification or change time moved
// during the copy, or the copy came out short.
[[nodiscard]] Result<void> copyContents(int source, int target);

// Publishes `source` as exactly `destination`. With `expected`, the destination folder must
// still be the folder that identity was made for (destinationUnavailable otherwise). A taken
// name is outputExists with that name; nothing is ever replaced. The destination folder is
// synced before success is reported, so the new name survives a power loss. On failure
// nothing is left but, after a crash, the hidden staging folder.
[[nodiscard]] Result<void> publish(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const std::optional<DestinationIdentity>& expected);

} // namespace kestrova::app::RecordingFolders
