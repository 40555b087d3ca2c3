// Whether a destination folder can take a recording, and the identity that later shows it is
// still the same folder. Blocking; any thread but the GUI thread.
#pragma once

#include "Kestrova/recording/storage/recording_identity.h"
#include "Kestrova/recording/storage/recording_namespace_names.h"

#include <filesystem>

namespace kestrova::app::recording_folders {

struct CheckedDestination {
    std::filesystem::path folder; // the canonical folder, links resolved
    DestinationIdentity identity;
};

// Proves that the destination is local, honours ownership, lets this user make a private
// folder in it and has a volume identity, by making and removing a hidden check folder.
[[nodiscard]] Result<CheckedDestination> makeCheckFolder(const std::filesystem::path& folder);

// The identity of the folder open at `descriptor`, which `folder` must name before and after
// the volume is asked (destinationUnavailable otherwise).
[[nodiscard]] Result<DestinationIdentity> destinationIdentity(const std::filesystem::path& folder, int descriptor);

} // namespace kestrova::app::recording_folders
