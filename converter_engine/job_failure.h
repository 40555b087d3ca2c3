// The one failure value a conversion job's steps produce for the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::engine {

struct JobFailure {
    std::string step;                      // "preflight", "scratch", "destination", "copy", "publish"…
    std::optional<std::int32_t> exitCode;  // a child's status, or an errno for some file steps
    std::string stderrTail;                // the text for the user
    bool wasCancelled = false;
    bool operator==(const JobFailure&) const = default;
};

} // namespace kestrova::engine
