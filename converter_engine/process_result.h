// What the convenience runs of a child process return.
#pragma once

#include <optional>
#include <string>

namespace kestrova::engine {

struct ProcessResult {
    int exitCode = -1;                     // -1 when nothing was launched
    std::optional<std::string> stdoutData; // captured bytes; absent when not captured
    std::string stderrTail;                // last lines of standard error
    bool wasCancelled = false;
    bool timedOut = false;
    bool stdoutOverflowed = false; // the capture lost its oldest bytes; never decode it
    bool outputIncomplete = false; // output not fully drained after the child ended

    bool operator==(const ProcessResult&) const = default;
};

// How a cancellation ended.
struct CancellationOutcome {
    enum class Escalation {
        notLaunched,          // no child was running: before launch, or after it had ended
        terminatedGracefully, // the child ended after SIGTERM
        requiredSigkill,      // still running when the grace ran out
    };

    Escalation escalation = Escalation::notLaunched;
    long long childPIDsAffected = 0; // direct children that were signalled

    bool operator==(const CancellationOutcome&) const = default;
};

} // namespace kestrova::engine
