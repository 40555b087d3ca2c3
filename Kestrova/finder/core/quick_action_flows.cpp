// The registrar's flows: the launch repair, Enable All and the per-action switch.
#include "Kestrova/finder/core/bundled_actions.h"
#include "Kestrova/finder/core/quick_action_registrar.h"

#include "intake_handoff/action_descriptor_file.h"
#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>

#include <algorithm>

namespace kestrova::app {

namespace {

// Narrows a size to long for the %ld log arguments.
long count(std::size_t n)
{
    return static_cast<long>(n);
}

bool hasActionsFolder(const std::filesystem::path& root)
{
    // The open succeeds only if the actions folder exists and opens as a directory; repairAtLaunch
    // does nothing without it.
    return base::openAt(AT_FDCWD, handoff::actionsFolder(root).string(), O_RDONLY | O_DIRECTORY).has_value();
}

} // namespace

// Each discovered action goes to exactly one of authorized or excluded, in discovery order, while
// discovered keeps them all.
QuickActionRegistrar::DiscoverySplit QuickActionRegistrar::discoverAndSplit(std::string_view flow) const
{
    DiscoverySplit split;
    split.discovered = discoverBundledActions();
    for (const auto& action : split.discovered)
        (isExcluded(action) ? split.excluded : split.authorized).push_back(action);
    m_log.log("%{public}s: discovered %{public}ld action(s), %{public}ld authorized", flow,
              count(split.discovered.size()), count(split.authorized.size()));
    return split;
}

QuickActionHealth QuickActionRegistrar::repairAtLaunch()
{
    // Without a product bundle or an actions folder there is nothing to repair, and a default
    // health is returned.
    if (!productBundle(m_deps.root) || !hasActionsFolder(m_deps.root))
        return {};
    // Migration runs first, so the grant reads below already see legacy grants under their current
    // keys.
    migrateLegacyGrants();
    // appVersionChanged also stores the current version, so a full repair runs once per version
    // change and not on the first run.
    const bool fullRepair = appVersionChanged();
    if (fullRepair)
        m_log.log("registrar: app version changed — running full repair");

    const auto [discovered, authorized, excluded] = discoverAndSplit("registrar");

    for (const auto& action : excluded)
        m_deps.registry->elect(action.id, false);

    std::set<std::string> added;
    for (const auto& action : authorized) {
        const auto listed = listing(action.id);
        const auto own = resolvedLocation(action.root);
        // Registers again when the registry doesn't know the action, lists no path, this copy
        // cannot be resolved, or the listed path resolves somewhere else, such as another install
        // tree.
        const bool reRegister = listed.election == QuickActionElection::notDiscovered || !listed.path
            || !own || resolvedLocation(*listed.path) != own;
        if (reRegister) {
            m_deps.registry->registerAction(action.id, action.root);
            added.insert(action.id);
        }
    }
    // Only newly registered IDs are waited for.
    if (!added.empty())
        registrationWait(added);

    const auto grants = m_deps.store->read();
    const auto seeded = seededGrants();
    // Grants that already exist are recorded as seeded, so if one of them later disappears it
    // reads as removed by the user and not as never written.
    std::vector<std::string> present;
    for (const auto& action : discovered) {
        if (grants.contains(grantKey(action.id)))
            present.push_back(grantKey(action.id));
    }
    recordSeededKeys(present);

    // One batch gathers every grant to write, so the store is written at most once in this flow;
    // excluded actions are always set to false.
    std::map<std::string, bool> batch;
    for (const auto& action : excluded)
        batch[grantKey(action.id)] = false;

    long mismatches = 0;
    std::vector<std::string> absent;
    for (const auto& action : authorized) {
        auto election = listing(action.id).election;
        // Elects on when the registry holds the default, when the action was just registered and
        // the user has neither enabled nor ignored it, or on a full repair unless it is ignored.
        // An ignored action is otherwise left alone.
        const bool elect = election == QuickActionElection::registeredDefault
            || (added.contains(action.id) && election != QuickActionElection::enabled
                && election != QuickActionElection::ignored)
            || (fullRepair && election != QuickActionElection::ignored);
        if (elect) {
            m_deps.registry->elect(action.id, true);
            // Listing again after electing lets the mismatch check below compare against the
            // registry's new state.
            election = listing(action.id).election;
        }
        auto it = grants.find(grantKey(action.id));
        const auto grant = it == grants.end() ? FinderActiveState::absent
            : it->second                      ? FinderActiveState::active
                                              : FinderActiveState::disabled;
        m_log.log("registrar %{public}s: election=%{public}s fm=%{public}s", action.id, logLabel(election),
                  logLabel(grant));
        // Counted before the batch is written, so the number describes the state found on arrival.
        if (election == QuickActionElection::enabled && grant != FinderActiveState::active)
            ++mismatches;
        if (grant == FinderActiveState::absent)
            absent.push_back(action.id);
    }

    // An absent grant that was never seeded is written true. An absent grant seeded earlier is
    // taken as the user's removal, so it is turned off in both the registry and the batch.
    const auto [neverSeeded, removedByUser] = partitionByKey(absent, seeded);
    for (const auto& id : neverSeeded)
        batch[grantKey(id)] = true;
    for (const auto& id : removedByUser) {
        m_deps.registry->elect(id, false);
        batch[grantKey(id)] = false;
        m_log.log("registrar %{public}s: grant removed since we seeded it — honoring as a user disable (file manager)",
                  id);
    }

    if (!batch.empty()) {
        if (writeFinderActive(batch))
            m_log.log("registrar: applied %{public}ld capability/default grant(s)", count(batch.size()));
        else
            m_log.error("registrar: failed to persist %{public}ld capability/default grant(s)", count(batch.size()));
    }
    if (mismatches > 0)
        m_log.error("registrar: %{public}ld election↔fm mismatch(es) on arrival (pre-repair)", mismatches);
    if (fullRepair || !batch.empty())
        m_log.log("registrar: refreshed action registry; relaunch the file manager if the Quick Actions menu is stale");

    // Health comes from the store's read-back, not from the batch, so a failed write shows up as
    // actions that still need attention.
    const auto health = computeHealth(loadStatuses(readBackFinderActive()));
    if (health.needsAttention.empty())
        m_log.log("registrar: nothing needs attention after repair (%{public}ld authorized action(s))", health.total);
    else
        m_log.error("registrar: %{public}ld of %{public}ld action(s) still not active in the file manager after repair",
                    count(health.needsAttention.size()), health.total);
    return health;
}

EnableAllOutcome QuickActionRegistrar::enableAll()
{
    // Unlike the launch repair, Enable All registers and elects every authorized action, whatever
    // its current election.
    const auto [discovered, authorized, excluded] = discoverAndSplit("enableAll");

    for (const auto& action : authorized)
        m_deps.registry->registerAction(action.id, action.root);
    std::set<std::string> pending;
    for (const auto& action : authorized) {
        // Only actions still unknown right after registering are waited for.
        if (listing(action.id).election == QuickActionElection::notDiscovered)
            pending.insert(action.id);
    }
    registrationWait(pending);

    for (const auto& action : authorized)
        m_deps.registry->elect(action.id, true);
    for (const auto& action : excluded)
        m_deps.registry->elect(action.id, false);

    std::map<std::string, bool> batch;
    for (const auto& action : authorized)
        batch[grantKey(action.id)] = true;
    for (const auto& action : excluded)
        batch[grantKey(action.id)] = false;
    const bool written = writeFinderActive(batch);

    const auto readBack = readBackFinderActive();
    EnableAllOutcome outcome;
    for (const auto& action : authorized) {
        auto it = readBack.find(grantKey(action.id));
        // A key missing from the read-back counts as not granted.
        const bool granted = it != readBack.end() && it->second;
        m_log.log("enableAll fm %{public}s=%{public}s", action.id, granted ? "true" : "false");
        if (!granted)
            outcome.mismatches.push_back(action.id);
    }
    // Reporting all active needs a successful write, at least one authorized action and no
    // read-back mismatch.
    if (written && !authorized.empty() && outcome.mismatches.empty()) {
        m_log.log("enableAll: all %{public}ld action(s) active in the file manager", count(authorized.size()));
        outcome.allActive = true;
        return outcome;
    }
    m_log.error("enableAll: %{public}ld action(s) failed read-back — falling back to the actions folder",
                count(outcome.mismatches.size()));
    return outcome;
}

bool QuickActionRegistrar::setEnabled(const std::string& id, bool enabled)
{
    // H.265 actions are never switched on, and neither is an action the split excludes. An ID
    // absent from the bundle keeps the requested state and is handled by applyEnabled.
    bool effective = enabled && !isHEVCActionID(id);
    if (effective) {
        const auto actions = discoverBundledActions();
        auto action = std::find_if(actions.begin(), actions.end(), [&](const DiscoveredAction& a) { return a.id == id; });
        if (action != actions.end() && isExcluded(*action))
            effective = false;
    }
    // Holding the gate across applyEnabled meets the requirement that a flow changing things runs
    // with the gate held.
    RegistrarGateHold hold(*m_deps.gate);
    return applyEnabled(id, effective);
}

bool QuickActionRegistrar::applyEnabled(const std::string& id, bool enabled)
{
    const auto key = grantKey(id);
    // Disabling elects off before writing false; it succeeds only if the write succeeds and the
    // read-back holds the key as false.
    if (!enabled) {
        m_deps.registry->elect(id, false);
        const bool written = writeFinderActive({{key, false}});
        const auto readBack = readBackFinderActive();
        auto it = readBack.find(key);
        if (written && it != readBack.end() && !it->second) {
            m_log.log("setEnabled %{public}s: disabled, fm confirmed false", id);
            return true;
        }
        m_log.error("setEnabled %{public}s: disable read-back failed (persisted=%{bool,public}d)", id, written);
        return false;
    }

    // Only an action the registry doesn't know yet is looked up in the bundle and registered; a
    // known one goes straight to electing.
    if (listing(id).election == QuickActionElection::notDiscovered) {
        const auto actions = discoverBundledActions();
        auto action = std::find_if(actions.begin(), actions.end(), [&](const DiscoveredAction& a) { return a.id == id; });
        if (action == actions.end()) {
            m_log.error("setEnabled %{public}s: action not in bundle", id);
            return false;
        }
        m_deps.registry->registerAction(id, action->root);
        // Every pass lists again, even after the registry has taken the action in.
        for (int pass = 0; pass < kRegistrationPasses; ++pass) {
            // A pass sleeps only while the action is still unknown, so the wait is at most 10 ×
            // 200 ms = 2 s.
            if (listing(id).election == QuickActionElection::notDiscovered)
                m_deps.sleep(kRegistrationPause);
        }
        // After the passes, an action still unknown fails the enable before any grant is written.
        if (listing(id).election == QuickActionElection::notDiscovered) {
            m_log.error("setEnabled %{public}s: the registry never ingested the action — enable failed", id);
            return false;
        }
    }
    m_deps.registry->elect(id, true);
    const bool written = writeFinderActive({{key, true}});
    const auto readBack = readBackFinderActive();
    auto it = readBack.find(key);
    if (written && it != readBack.end() && it->second) {
        m_log.log("setEnabled %{public}s: enabled, fm confirmed true", id);
        return true;
    }
    m_log.error("setEnabled %{public}s: enable read-back failed (persisted=%{bool,public}d)", id, written);
    return false;
}

void QuickActionRegistrar::relaunchFinder()
{
    // The relaunch hook is optional; without it only the log line is written.
    if (m_deps.relaunchFileManager)
        m_deps.relaunchFileManager();
    m_log.log("relaunchFileManager: user relaunched the file manager");
}

} // namespace kestrova::app
