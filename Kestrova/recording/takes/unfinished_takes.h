// Finding the takes a user can recover: take folders in the recovery root that nobody holds,
// that were not published and that still have take.json. Never fails; blocking, any thread
// but the GUI thread.
#pragma once

#include <filesystem>
#include <vector>

namespace kestrova::app::recording_folders {

// The unfinished take folders in `root`, in listing order; empty when the root is missing,
// not private or unreadable.
std::vector<std::filesystem::path> unfinishedTakes(const std::filesystem::path& root);

// Whether the folder is an unfinished take. Holds the take's lock only while it looks, so a
// take held by anyone, this process included, is never one.
bool isUnfinishedTake(const std::filesystem::path& folder);

} // namespace kestrova::app::recording_folders
