// The queue's scheduler and the runs of its jobs: which waiting item starts next, the thread
// each job runs on, the reports coming back from it and how a run ends.
#pragma once

#include "Kestrova/queue/queue_item.h"
#include "Kestrova/queue/queue_model.h"
#include "converter_engine/job_callbacks.h"
#include "kestrova_base/threads/owned_thread.h"

#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::app {

// Owned by its QueueModel and working on the model's items. GUI thread only, except the job
// bodies, which reach the model only through the main executor and drop reports of a run that
// was already accounted for.
class QueueRuns {
public:
    explicit QueueRuns(QueueModel& model);
    QueueRuns(const QueueRuns&) = delete;
    QueueRuns& operator=(const QueueRuns&) = delete;
    ~QueueRuns();

    // True from the start of a run until its end is recorded.
    bool isWorking() const { return m_isWorking; }

    // Starts the first waiting item with a job on a thread of its own, unless a job runs, the
    // queue is shutting down, or a transcription before it still prepares its input.
    void startNext();
    // Records how a run ended, logs, notifies, keeps engine failures, then starts the next job.
    void finishJob(const QUuid& id, QueueItem::State state, std::optional<QueueModel::JobSizes> sizes);

    // Runs `body` on a new thread the queue owns and joins when it goes.
    void launchJob(std::function<void()> body);
    // Tells every running job to stop and waits for all job threads; no child outlives this.
    void stopJobThreads();
    // Binds a transcription's input in the background; the queue moves on once it is bound.
    void prepareTranscriptionInput(const QUuid& id, const std::shared_ptr<TranscriptionJob>& job);

    // Handlers of a running job's reports; an id no longer queued changes nothing.
    void applyProgress(const QUuid& id, std::optional<double> progress);
    void recordSourceProbe(const QUuid& id, std::optional<double> sourceDuration,
                           std::optional<double> expectedOutputDuration, bool hdr);
    void appendWarningNote(const QUuid& id, const std::string& text);
    void applyJobPhase(const QUuid& id, engine::JobPhase phase);
    void applyOutputDuration(const QUuid& id, std::optional<double> duration);
    void keepUnsavedTranscript(const QUuid& id, const CompletedTranscriptSaveFailure& failure);
    void checkTranscriptionSetup(const TranscriptionError& error);

private:
    struct RunLink;

    // Marks the item running, sets `isWorking` and opens the run's way back to this thread.
    RunLink beginRun(std::size_t index, std::optional<double> progress);
    static engine::JobCallbacks engineCallbacks(const RunLink& link, const std::optional<engine::MediaTask>& task,
                                                bool hdrFlag, const QueueLog& queueLog,
                                                const std::shared_ptr<RecentEngineErrors>& recent,
                                                const std::shared_ptr<TrimDiagnosticsRecorder>& trimDiagnostics);
    static QueueItem::State transcriptionEnd(const RunLink& link, TranscriptionOutcome outcome);
    void startConversionJob(std::size_t index);
    void startTranscriptionJob(std::size_t index);
    void startFramesJob(std::size_t index);
    void inputPrepared(const QUuid& id, const std::shared_ptr<TranscriptionJob>& job,
                       const TranscriptionInputBinding& binding);
    void completeRun(std::uint64_t generation, const QUuid& id, QueueItem::State state,
                     std::optional<QueueModel::JobSizes> sizes);

    QueueModel& m_model;
    bool m_isWorking = false;
    std::uint64_t m_runGeneration = 0;
    std::uint64_t m_activeRun = 0; // the generation of the run in progress; 0: none
    base::OwnedThreads m_jobThreads;
};

} // namespace kestrova::app
