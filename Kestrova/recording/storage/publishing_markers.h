// The markers that record how far a take's publication got: an empty private
// "take.publishing" while it is under way, renamed to "take.published" once the recording is
// at its final name. They are read back from the disk; only the lease holder changes them.
// Blocking; any thread but the GUI thread.
#pragma once

#include "Kestrova/recording/storage/recording_identity.h"
#include "Kestrova/recording/storage/recording_lease.h"
#include "Kestrova/recording/storage/recording_namespace_names.h"

#include <string>

namespace kestrova::app::recording_folders {

// Creates (or reuses) "take.publishing", syncs it and the take folder, and returns its
// identity. EACCES when what is there is not an empty 0600 file of this user.
[[nodiscard]] Result<Identity> beginPublishing(const Lease& lease);

// Renames the marker to "take.published" without replacing anything and syncs the folder.
// False when the marker is missing, is another file than `marker`, or any step fails.
bool finishPublishing(const Lease& lease, const Identity& marker);

// Removes the named marker if it is still `marker`; a missing one counts as removed.
bool removeMarker(const std::string& name, const Identity& marker, const Lease& lease);

// True only for an empty 0600 regular "take.published" of this user.
bool isPublished(const Lease& lease);

} // namespace kestrova::app::recording_folders
