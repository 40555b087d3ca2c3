// The plain-text support report a user pastes into a message: versions, tools, Quick Actions,
// settings, recent errors and the recent journal, with nothing private in it.
#pragma once

#include "Kestrova/settings/support/support_report_environment.h"

#include <string>

namespace kestrova::app {

// Runs on a thread of the caller's (never the GUI thread): blocks while the tools run, one at
// a time, each bounded. Never fails; a section that cannot read something says so.
std::string assembleSupportReport(const SupportReportEnvironment& environment);

// The header and the App block, up to the Quick Actions.
std::string supportReportHeader(const SupportReportEnvironment& environment);

} // namespace kestrova::app
