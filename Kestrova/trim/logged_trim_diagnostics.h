// The queue's trim events written to the log as the trim tools write theirs.
#pragma once

#include "Kestrova/queue/trim_review.h"

namespace kestrova::app {

// Role gui, scope none, no plan, elapsed 0; the event's failure is its error. Any thread.
class LoggedTrimDiagnostics final : public TrimDiagnosticsRecorder {
public:
    void record(const TrimDiagnosticsEvent& event) override;
};

} // namespace kestrova::app
