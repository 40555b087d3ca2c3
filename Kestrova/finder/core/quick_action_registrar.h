// The registrar of the file-manager Quick Actions: reads their status, repairs them at launch
// without undoing the user's choices, and carries out Enable All and the per-action switch.
#pragma once

#include "Kestrova/finder/core/action_registry.h"
#include "Kestrova/finder/core/file_manager_hosts.h"
#include "Kestrova/finder/core/quick_action_status.h"
#include "Kestrova/finder/core/registrar_gate.h"

#include "converter_engine/encoder_capability_policy.h"
#include "kestrova_base/log/logger.h"
#include "presets_model/preferences.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

// Preference keys of the registrar.
inline constexpr std::string_view kSeededGrantsKey = "quickActionSeededGrants";
inline constexpr std::string_view kLastRunAppVersionKey = "lastRunAppVersion";
inline constexpr std::string_view kDidMigrateGrantsKey = "didMigrateQuickActionGrantsFromQuenbrisol";
inline constexpr std::string_view kLegacyGrantPrefix = "APPEXTENSION-com.quenbrisol.kestrova.action.";
inline constexpr std::string_view kCurrentGrantPrefix = "APPEXTENSION-com.kestrova.app.action.";

// What the registrar works on; the application passes the real ones, tests fakes.
struct RegistrarDependencies {
    std::filesystem::path root; // this install tree
    ActionRegistry* registry = nullptr;
    ActivationStore* store = nullptr;
    presets::Preferences* preferences = nullptr;
    // Asked afresh on every split: the hardware probe may finish while the app runs.
    std::function<engine::EncoderCapabilityPolicy()> policy;
    // One pause of the registration waits; the default sleeps on CLOCK_BOOTTIME.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Ends the primary file manager so it starts again; blocks until done or timed out.
    std::function<void()> relaunchFileManager;
    RegistrarGate* gate = nullptr; // the shared gate when absent
    std::optional<base::Logger> logger;          // "quickactions"
    std::optional<base::Logger> migrationLogger; // "migration"
};

// Callers run every operation off the GUI thread; each blocks while files are read and
// written. The flows that change things (repairAtLaunch, enableAll, applyEnabled) expect the
// caller to hold the gate; setEnabled takes it itself. Nothing throws.
class QuickActionRegistrar {
public:
    explicit QuickActionRegistrar(RegistrarDependencies dependencies);

    // Discovery, and the split: H.265 actions and actions whose preset the capability policy
    // refuses are excluded, every other one is authorized.
    std::vector<DiscoveredAction> discoverBundledActions() const;
    bool isExcluded(const DiscoveredAction& action) const;

    RegistryListing listing(const std::string& id) const;
    QuickActionOwnership judgeOwnership(const std::filesystem::path& location,
                                        const std::optional<std::string>& listedPath) const;
    // Statuses of the authorized actions in discovery order; absent grants: read afresh.
    std::vector<QuickActionStatus> loadStatuses(std::optional<std::map<std::string, bool>> grants = std::nullopt) const;
    std::set<std::string> undiscoveredIDs(const std::set<std::string>& ids) const;

    // Grants.
    bool writeFinderActive(const std::map<std::string, bool>& grants);
    std::map<std::string, bool> readBackFinderActive();
    std::set<std::string> seededGrants() const;
    void recordSeededGrants(const std::map<std::string, bool>& grants);
    void recordSeededKeys(const std::vector<std::string>& keys);
    static std::pair<std::vector<std::string>, std::vector<std::string>>
    partitionByKey(const std::vector<std::string>& ids, const std::set<std::string>& keys);
    void migrateLegacyGrants();
    bool appVersionChanged();

    // The flows.
    QuickActionHealth repairAtLaunch();
    EnableAllOutcome enableAll();
    bool setEnabled(const std::string& id, bool enabled);
    bool applyEnabled(const std::string& id, bool enabled);
    void relaunchFinder();

    RegistrarGate& gate() const { return *m_deps.gate; }

private:
    static constexpr int kRegistrationPasses = 10;
    static constexpr std::chrono::milliseconds kRegistrationPause{200};

    // A location with links resolved and standardised; absent when it does not exist.
    static std::optional<std::string> resolvedLocation(const std::filesystem::path& path);
    struct DiscoverySplit {
        std::vector<DiscoveredAction> discovered;
        std::vector<DiscoveredAction> authorized;
        std::vector<DiscoveredAction> excluded;
    };
    // Discovery split by isExcluded, with the counts logged under the flow's name.
    DiscoverySplit discoverAndSplit(std::string_view flow) const;
    void registrationWait(std::set<std::string> pending);
    void addSeeded(const std::vector<std::string>& keys);

    RegistrarDependencies m_deps;
    base::Logger m_log;
    base::Logger m_migrationLog;
};

// Sleeps on the continuous clock (CLOCK_BOOTTIME), resuming after interruptions.
void sleepContinuous(std::chrono::milliseconds duration);

} // namespace kestrova::app
