// The queue's and the trim editor's events written to the log as the trim tools write theirs.
#pragma once

#include "Kestrova/queue/trim_review.h"
#include "Kestrova/trim/trim_editor_diagnostics.h"

namespace kestrova::app {

// Role gui, no plan, elapsed 0; the queue's events have scope none and their failure as the
// error. Any thread.
class LoggedTrimDiagnostics final : public TrimDiagnosticsRecorder, public TrimEditorDiagnostics {
public:
    void record(const TrimDiagnosticsEvent& event) override;
    void record(const TrimEditorEvent& event) override;
};

} // namespace kestrova::app
