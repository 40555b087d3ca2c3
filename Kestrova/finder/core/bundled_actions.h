// The actions an install tree carries: <root>/share/kestrova/actions/*.json, and whether the
// tree is this product's bundle. Read fresh on every call; no state.
#pragma once

#include "Kestrova/finder/core/quick_action_status.h"

#include "presets_model/bundle_info.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

// The tree's bundle.json when it names this product; absent when the file is missing,
// unreadable, malformed or names another identifier.
std::optional<presets::BundleInfo> productBundle(const std::filesystem::path& root);

// The tree's descriptors that parse and carry a non-empty text "id", in the file manager's
// order of names (embedded numbers by value: "Action 9" before "Action 10"). A descriptor
// without a text "displayName" is named by its id. Empty when the folder is missing or
// cannot be listed.
std::vector<DiscoveredAction> discoverBundledActions(const std::filesystem::path& root);

} // namespace kestrova::app
