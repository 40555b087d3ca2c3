// How a conversion job fails, the phases it reports and the stream a finished file
// must hold. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::engine {

// The only failure a job's steps report to the user.
struct JobFailure {
    std::string step;                     // "encode", "verify", "ffmpeg", ...
    std::optional<std::int32_t> exitCode; // a child's exit status, when a child ended
    std::string stderrTail;               // the user's text
    bool wasCancelled = false;

    bool operator==(const JobFailure&) const = default;
};

// Never renumber.
enum class JobPhase { encoding, copyingToDestination, checkingCut };

// What verification demands of a finished file: audio for an audio extraction,
// video for everything else. Never renumber.
enum class ExpectedOutputStream { video, audio };

} // namespace kestrova::engine
