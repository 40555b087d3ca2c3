// The one failure value a conversion job's steps produce for the user, the phases a job
// reports and the stream a finished file must hold. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::engine {

struct JobFailure {
    std::string step;                      // "preflight", "scratch", "encode", "verify", "publish"…
    std::optional<std::int32_t> exitCode;  // a child's status, or an errno for some file steps
    std::string stderrTail;                // the text for the user
    bool wasCancelled = false;
    bool operator==(const JobFailure&) const = default;
};

// Never renumber.
enum class JobPhase { encoding, copyingToDestination, checkingCut };

// What verification demands of a finished file: audio for an audio extraction,
// video for everything else. Never renumber.
enum class ExpectedOutputStream { video, audio };

} // namespace kestrova::engine
