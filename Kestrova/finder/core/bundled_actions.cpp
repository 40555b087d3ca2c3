/*
 * Reads an install tree's bundle identity and action descriptors from disk afresh on each call.
 * discoverBundledActions opens the tree's actions folder and walks its JSON files in byte order of
 * their names. Each descriptor with a non-empty id becomes a DiscoveredAction that points back at
 * its file and tree. The list is then reordered by display name.
 */
#include "Kestrova/finder/core/bundled_actions.h"

#include "Kestrova/finder/core/natural_name_order.h"
#include "intake_handoff/action_descriptor_file.h"
#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>

#include <algorithm>

namespace kestrova::app {

std::optional<presets::BundleInfo> productBundle(const std::filesystem::path& root)
{
    auto bundle = presets::BundleInfo::read(root);
    // A bundle that reads but lacks a product identifier is treated the same as one that does not
    // read at all.
    if (!bundle || !bundle->hasProductIdentifier())
        return std::nullopt;
    return bundle;
}

std::vector<DiscoveredAction> discoverBundledActions(const std::filesystem::path& root)
{
    std::vector<DiscoveredAction> actions;
    const auto folder = handoff::actionsFolder(root);
    auto dir = base::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!dir)
        return actions;
    auto names = base::listDirectory(dir->get());
    if (!names)
        return actions;
    // Sorting the file names first sets the tie order for the stable sort below: two actions whose
    // names compare equal stay in byte order of their files, e.g. "a.json" before "b.json".
    std::sort(names->begin(), names->end());
    for (const auto& name : *names) {
        // A five-character name is ".json" with no stem, so it is skipped.
        if (!name.ends_with(".json") || name.size() == 5)
            continue;
        auto descriptor = handoff::readActionDescriptorFile(dir->get(), name);
        if (!descriptor || !descriptor->id || descriptor->id->empty())
            continue;
        DiscoveredAction action;
        action.id = *descriptor->id;
        // Missing optional fields become the id or an empty string, so every listed action has a
        // name to sort and show.
        action.name = descriptor->displayName.value_or(action.id);
        action.actionKind = descriptor->actionKind.value_or("");
        action.presetID = descriptor->presetID.value_or("");
        action.url = folder / name;
        action.root = root;
        actions.push_back(std::move(action));
    }
    // The file manager's order; names it cannot tell apart keep the order of their files.
    std::stable_sort(actions.begin(), actions.end(), [](const DiscoveredAction& a, const DiscoveredAction& b) {
        return compareNaturally(a.name, b.name) < 0;
    });
    return actions;
}

} // namespace kestrova::app
