// The sentences the action helper shows for its failures.
#pragma once

#include "KestrovaAction/handoff_error.h"

#include <string>
#include <string_view>

namespace kestrova::handoff {

// The user's sentence for the failure, with its counts or the opener's description.
std::string handoffErrorText(const HandoffError& error);

// The helper's usage, when its command line is not one the file managers write.
inline constexpr std::string_view kActionUsageText = "usage: kestrova-action --action-id <id> -- <items…>\n";

} // namespace kestrova::handoff
