// The trim editor's log lines: like the queue's, with the scope of the edit and any error.
#pragma once

#include "Kestrova/queue/trim_review.h"

#include <cstdint>
#include <optional>

namespace kestrova::app {

using TrimDiagnosticsScope = presets::TrimDiagnostics::Scope;

// Role gui, no plan, elapsed 0.
struct TrimEditorEvent {
    TrimDiagnosticsOperation operation = TrimDiagnosticsOperation::editor;
    TrimDiagnosticsOutcome outcome = TrimDiagnosticsOutcome::started;
    QUuid id; // the editor request's
    TrimDiagnosticsScope scope = TrimDiagnosticsScope::none;
    std::int64_t count = 0;
    std::optional<presets::TrimDiagnostics::Error> error;
    bool operator==(const TrimEditorEvent&) const = default;
};

// Any thread.
class TrimEditorDiagnostics {
public:
    virtual ~TrimEditorDiagnostics() = default;
    virtual void record(const TrimEditorEvent& event) = 0;
};

} // namespace kestrova::app
