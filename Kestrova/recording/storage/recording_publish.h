// Publishing a finished recording into the user's folder through the one staged-copy
// publisher (base::publishByStagedCopy), its staging folder a hidden folder inside the
// destination. Blocking; any thread but the GUI thread.
#pragma once

#include "Kestrova/recording/storage/recording_identity.h"
#include "Kestrova/recording/storage/recording_namespace_names.h"

#include <filesystem>
#include <optional>

namespace kestrova::app::recording_folders {

// base::copyUnchangedFile with the recording's result: a regular file's bytes from both
// descriptors' current offsets, the target synced; EINVAL for a source that is not a regular
// file; EIO when the source changed during the copy or the copy came out short.
[[nodiscard]] Result<void> copyContents(int source, int target);

// Publishes `source` as exactly `destination`. With `expected`, the destination folder must
// still be the folder that identity was made for (destinationUnavailable otherwise), and its
// path must not be a link. A taken name is outputExists with that name; nothing is ever
// replaced. The file gets what a new file in the folder would (mode, group, ACL), and the
// folder is synced before success is reported, so the new name survives a power loss. On
// failure nothing is left but, after a crash, the hidden staging folder.
[[nodiscard]] Result<void> publish(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const std::optional<DestinationIdentity>& expected);

} // namespace kestrova::app::recording_folders
