/*
 * Builds one report row per Quick Action found in the bundle, pairing each with its registry
 * listing, the file manager's stored switch and an ownership verdict on the listed path.
 */
#include "Kestrova/settings/support/quick_action_report_rows.h"

namespace kestrova::app {

std::vector<QuickActionReportRow> quickActionReportRows(const QuickActionRegistrar& registrar, ActivationStore& store)
{
    const auto actions = registrar.discoverBundledActions();
    if (actions.empty())
        return {};
    // The switches are read once for all actions, and only when at least one action exists.
    const auto grants = store.read();
    std::vector<QuickActionReportRow> rows;
    for (const auto& action : actions) {
        const auto listed = registrar.listing(action.id);
        const auto grant = grants.find(grantKey(action.id));
        // No stored grant gives absent, a stored true gives active and a stored false gives
        // disabled.
        const auto state = grant == grants.end() ? FinderActiveState::absent
                           : grant->second       ? FinderActiveState::active
                                                 : FinderActiveState::disabled;
        rows.push_back(QuickActionReportRow{action.id, action.url, listed.election, state,
                                            registrar.judgeOwnership(action.root, listed.path), listed.path});
    }
    return rows;
}

} // namespace kestrova::app
