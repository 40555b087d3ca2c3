// The Quick Actions of this install tree as the support report lists them.
#pragma once

#include "Kestrova/finder/core/quick_action_registrar.h"
#include "Kestrova/settings/support/support_report_environment.h"

#include <vector>

namespace kestrova::app {

// Off the GUI thread. Every action found in the tree (none is left out), its registry listing
// and the file manager's switch; the switches are read once, bounded by the tool time-out.
std::vector<QuickActionReportRow> quickActionReportRows(const QuickActionRegistrar& registrar, ActivationStore& store);

} // namespace kestrova::app
