// The actions an install tree carries: <root>/share/kestrova/actions/*.json, and the tree's
// bundle.json with its identifier and version. Read fresh on every call; no state.
#pragma once

#include "Kestrova/finder/quick_action_status.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

// bundle.json: {"id", "version", "build"}; a tree has a bundle only when id is com.kestrova.app.
struct BundleInfo {
    std::string identifier;
    std::optional<std::string> version;
    std::optional<std::string> build;
    bool operator==(const BundleInfo&) const = default;

    // Absent when the file is missing, unreadable, not JSON or names another identifier.
    static std::optional<BundleInfo> read(const std::filesystem::path& root);
    // "<version> (<build>)", "?" for a missing part.
    std::string versionText() const;
};

std::filesystem::path actionsFolder(const std::filesystem::path& root);
// <root>/libexec/kestrova/kestrova-action, the helper every descriptor runs.
std::filesystem::path actionHelperPath(const std::filesystem::path& root);

// The tree's descriptors that parse and carry a non-empty text "id", in the file manager's
// order of names (embedded numbers by value: "Action 9" before "Action 10"). A descriptor
// without a text "displayName" is named by its id. Empty when the folder is missing or
// cannot be listed.
std::vector<DiscoveredAction> discoverBundledActions(const std::filesystem::path& root);

} // namespace kestrova::app
