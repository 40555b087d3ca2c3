// The registry of Quick Actions: which install tree each action runs from and whether it is
// elected for use. It stands where the system's plug-in registry would be.
#pragma once

#include "Kestrova/finder/core/quick_action_status.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::app {

// One listing: the election and the registered tree's path, absent when none.
struct RegistryListing {
    QuickActionElection election = QuickActionElection::notDiscovered;
    std::optional<std::string> path;
    bool operator==(const RegistryListing&) const = default;
};

// Any thread; each call is complete in itself. Failures read as "not listed" and are not
// reported: the callers confirm everything through later listings and read-backs.
class ActionRegistry {
public:
    virtual ~ActionRegistry() = default;
    virtual RegistryListing list(const std::string& id) = 0;
    // Registers the action from `path`; another tree's registration is taken over.
    virtual void registerAction(const std::string& id, const std::filesystem::path& path) = 0;
    // Elects a registered action for use (true) or to be ignored (false); unregistered: nothing.
    virtual void elect(const std::string& id, bool use) = 0;
};

// $XDG_DATA_HOME/kestrova/quick-actions/registry.json, {id: {"path", "election"}} with the
// elections "default", "use" and "ignore"; read-modify-write under flock of a lock file
// beside it, written atomically. A file that does not parse reads as empty.
class FileActionRegistry final : public ActionRegistry {
public:
    explicit FileActionRegistry(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    // <dataHome>/kestrova/quick-actions
    static std::filesystem::path folderIn(const std::filesystem::path& dataHome);

    RegistryListing list(const std::string& id) override;
    void registerAction(const std::string& id, const std::filesystem::path& path) override;
    void elect(const std::string& id, bool use) override;

    const std::filesystem::path& folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
};

} // namespace kestrova::app
