// What tests reach inside a QueueModel: items set or changed directly, the recovery ids, the
// intake and the runs the model owns, and a run's end recorded by hand. The application goes
// through the model's public members only.
#pragma once

#include "Kestrova/queue/queue_intake.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/queue/queue_runs.h"

#include <QHash>
#include <QSet>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kestrova::app {

// Forwards each static call to the same-named member of the QueueModel passed in, so a test can
// drive steps that the application reaches only through the model's public members. Each member is
// a one-line pass-through with no state of its own. The first expandItems overload runs the static
// QueueModel::expandItems on a bare item list and returns the result without any model. The second
// applies the replacements to a live model. The intake, runs and collaborators accessors return
// references into the model, so they are usable only while that model lives.
class QueueModelTestPeer {
public:
    using JobSizes = QueueModel::JobSizes;

    static void setItems(QueueModel& model, std::vector<QueueItem> items) { model.setItems(std::move(items)); }
    static void appendItems(QueueModel& model, std::vector<QueueItem> items) { model.appendItems(std::move(items)); }
    static bool updateItem(QueueModel& model, const QUuid& id, const std::function<void(QueueItem&)>& change)
    {
        return model.updateItem(id, change);
    }
    static std::vector<QueueItem> expandItems(std::vector<QueueItem> items,
                                              QHash<QUuid, std::vector<QueueItem>> replacements)
    {
        return QueueModel::expandItems(std::move(items), std::move(replacements));
    }
    static void expandItems(QueueModel& model, QHash<QUuid, std::vector<QueueItem>> replacements)
    {
        model.expandItems(std::move(replacements));
    }

    static const QSet<QUuid>& conversionRecoveryIDs(const QueueModel& model) { return model.conversionRecoveryIDs(); }
    static void setConversionRecoveryIDs(QueueModel& model, QSet<QUuid> ids)
    {
        model.setConversionRecoveryIDs(std::move(ids));
    }
    static std::int64_t transcriptionRunsFinished(const QueueModel& model) { return model.transcriptionRunsFinished(); }
    static void addTranscriptionRunFinished(QueueModel& model) { model.addTranscriptionRunFinished(); }
    static bool isShuttingDown(const QueueModel& model) { return model.isShuttingDown(); }
    static bool hasBatchTrimProblem(const QueueModel& model) { return model.hasBatchTrimProblem(); }
    static QueueCollaborators& collaborators(QueueModel& model) { return model.collaborators(); }

    static QueueIntake& intake(QueueModel& model) { return model.intake(); }
    static QueueRuns& runs(QueueModel& model) { return model.runs(); }
    static void startNext(QueueModel& model) { model.startNext(); }
    // Ends the job with the given id in the given state. Sizes are optional, so a test can end a
    // job without reporting any size figures.
    static void finishJob(QueueModel& model, const QUuid& id, QueueItem::State state, std::optional<JobSizes> sizes)
    {
        model.finishJob(id, std::move(state), sizes);
    }
};

} // namespace kestrova::app
