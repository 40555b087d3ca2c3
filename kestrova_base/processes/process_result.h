// What the convenience runs of a child process return.
#pragma once

#include "kestrova_base/threads/cancellation_outcome.h"

#include <optional>
#include <string>

namespace kestrova::base {

struct ProcessResult {
    int exitCode = -1;                     // -1 when nothing was launched
    std::optional<std::string> stdoutData; // captured bytes; absent when not captured
    std::string stderrTail;                // last lines of standard error
    bool wasCancelled = false;
    bool timedOut = false;
    bool stdoutOverflowed = false; // the capture lost its oldest bytes; never decode it
    bool outputIncomplete = false; // output not fully drained after the child ended
    bool killedBySignal = false;   // exitCode is then the signal's number

    bool operator==(const ProcessResult&) const = default;
};

} // namespace kestrova::base
