// The sentences the action helper shows for its failures.
#pragma once

#include "KestrovaAction/handoff_error.h"

#include <string>

namespace kestrova::handoff {

// The user's sentence for the failure, with its counts or the opener's description.
std::string handoffErrorText(const HandoffError& error);

} // namespace kestrova::handoff
