// How a selection reaches the application when the socket did not take it: a kestrova URL
// with the application's token, or with the paths inline when the selection is small.
#pragma once

#include "intake_handoff/intake_action.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::handoff {

inline constexpr std::int64_t kInlineMaximumFileCount = 64;
inline constexpr std::size_t kInlineMaximumURLBytes = 16384;

enum class TransportDecision { sharedToken, inlineURL, reject };

TransportDecision transportDecision(bool tokenPresent, std::int64_t fileCount, std::size_t urlBytes);

// kestrova://convert?preset=<id>|action=transcribe, then token=<token> or one file=<path> per file.
std::string handoffURL(const IntakeAction& action, const std::optional<std::string>& token,
                       const std::vector<std::string>& files);

} // namespace kestrova::handoff
