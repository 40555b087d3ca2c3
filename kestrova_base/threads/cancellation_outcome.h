// How a process runner's cancellation ended, as recorded by the runner.
#pragma once

#include <cstdint>

namespace kestrova::base {

struct CancellationOutcome {
    // Never renumber.
    enum class Escalation {
        notLaunched,          // no child was running: before launch, or after it had ended
        terminatedGracefully, // the child ended after SIGTERM
        requiredSigkill,      // the child outlived the grace period
    };

    Escalation escalation = Escalation::notLaunched;
    std::int64_t childPIDsAffected = 0; // direct children that were signalled

    bool operator==(const CancellationOutcome&) const = default;
};

} // namespace kestrova::base
