// The trim editor and the Fast cut review as the queue and the window reach them: the
// requests the model publishes and the host that shows them. The views are built elsewhere;
// until a host is installed the window offers neither.
#pragma once

#include "converter_engine/clip_selection.h"
#include "converter_engine/conversion_options.h"
#include "converter_engine/fast_cut.h"
#include "converter_engine/job_failure.h"
#include "converter_engine/tools.h"
#include "presets_model/trim_diagnostics.h"

#include <QUuid>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

// Never renumber.
enum class ClipExportMode { separate, keep, remove };

struct TrimEditorRequest {
    QUuid id;
    std::filesystem::path source;
    std::optional<QUuid> itemID; // the queued item it edits
    std::optional<engine::Trim> initialTrim;
    std::optional<std::vector<engine::ClipSelection>> initialClips;
    ClipExportMode initialMode = ClipExportMode::separate;
    std::optional<engine::Trim> batchTrim;
    std::string batchStartText;
    std::string batchEndText;
    bool operator==(const TrimEditorRequest&) const = default;
};

struct FastCutReviewRequest {
    struct Entry {
        QUuid id; // the queue item's id
        std::filesystem::path source;
        engine::Trim trim;
        std::optional<std::string> issue;
        std::optional<std::vector<engine::ClipSelection>> clips;
        bool operator==(const Entry&) const = default;
    };
    QUuid id;
    std::vector<Entry> entries;
    bool operator==(const FastCutReviewRequest&) const = default;
};

using TrimDiagnosticsOperation = presets::TrimDiagnostics::Operation;
using TrimDiagnosticsOutcome = presets::TrimDiagnostics::Outcome;

// One trim-diagnostics line as the queue records it (role gui, scope none, elapsed 0).
struct TrimDiagnosticsEvent {
    TrimDiagnosticsOperation operation = TrimDiagnosticsOperation::cut;
    TrimDiagnosticsOutcome outcome = TrimDiagnosticsOutcome::started;
    QUuid id;
    std::int64_t count = 0;
    std::optional<presets::TrimDiagnostics::Error> error;
    bool operator==(const TrimDiagnosticsEvent&) const = default;
};

// Writes the trim-diagnostics log lines; built with the trim tools. Any thread.
class TrimDiagnosticsRecorder {
public:
    virtual ~TrimDiagnosticsRecorder() = default;
    virtual void record(const TrimDiagnosticsEvent& event) = 0;
};

// Shows the editor and the review for the window; GUI thread only.
class TrimReviewHost {
public:
    using ApplyCallback = std::function<bool(std::optional<engine::Trim> trim, std::optional<double> durationSeconds,
                                             std::optional<std::vector<engine::ClipSelection>> clips,
                                             ClipExportMode mode)>;
    using ExportCallback = std::function<bool(const std::map<QUuid, engine::FastCut::Plan>& plans)>;
    using ConversionCallback = std::function<void(const QUuid& entryID, const engine::Trim& trim)>;

    virtual ~TrimReviewHost() = default;
    virtual void showTrimEditor(const TrimEditorRequest& request, const std::optional<engine::Tools>& tools,
                                ApplyCallback apply) = 0;
    virtual void showFastCutReview(const FastCutReviewRequest& request, const std::optional<engine::Tools>& tools,
                                   ExportCallback exportPlans, ConversionCallback convert) = 0;
};

} // namespace kestrova::app
