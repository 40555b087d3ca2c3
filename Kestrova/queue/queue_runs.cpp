// QueueRuns: the scheduler and the runs of its jobs. Each job runs on a thread the queue
// owns; the job's reports come back through the main executor carrying the item's id and the
// run's generation, and every change to the items happens on the GUI thread.
#include "Kestrova/queue/queue_runs.h"

#include "Kestrova/queue/intake_outcome.h"
#include "Kestrova/queue/job_texts.h"
#include "Kestrova/queue/progress_relay.h"
#include "Kestrova/queue/queue_intake.h"
#include "Kestrova/queue/queue_texts.h"
#include "kestrova_base/text/number_text.h"

#include <QPointer>

#include <exception>

namespace kestrova::app {

namespace {

// Grace in seconds passed to cancel() for conversion and frames jobs in stopJobThreads;
// transcription jobs are cancelled without one.
constexpr double kRunCancelGraceSeconds = 5.0;

// An item without a descriptor matches no action. finishJob then treats it as a plain conversion
// when it picks titles and log categories.
bool hasAction(const QueueItem& item, auto isCase)
{
    return item.descriptor && isCase(item.descriptor->id);
}

bool isFastCutItem(const QueueItem& item)
{
    return hasAction(item, [](const ActionID& id) { return id.is<ActionID::FastCut>(); });
}
bool isTranscriptionItem(const QueueItem& item)
{
    return hasAction(item, [](const ActionID& id) { return id.is<ActionID::Transcribe>(); });
}
bool isFramesItem(const QueueItem& item)
{
    return hasAction(item, [](const ActionID& id) { return id.is<ActionID::Frames>(); });
}

// Failure for an exception that escapes a job's run: step "unexpected", no exit code, the
// exception's text, and not cancelled. finishJob therefore notifies and logs it as a real failure,
// not as a cancellation.
engine::JobFailure unexpectedFailure(const char* what)
{
    return {"unexpected", std::nullopt, what, false};
}

} // namespace

QueueRuns::QueueRuns(QueueModel& model)
    : m_model(model)
{
}

QueueRuns::~QueueRuns() = default;

// The thread is held by m_jobThreads, so stopJobThreads can join it later; the body must reach the
// model only through a RunLink.
void QueueRuns::launchJob(std::function<void()> body)
{
    m_jobThreads.start(std::move(body));
}

void QueueRuns::stopJobThreads()
{
    // Every job still running is told to stop; joining waits out its grace, after which the
    // job kills its tools, so no child outlives the model.
    for (auto& entry : m_model.m_items) {
        // Only running items have a started job to stop; waiting items have none yet.
        if (!entry.state.is<QueueItem::State::Running>())
            continue;
        // Each job pointer is checked on its own, so an item carrying more than one has all of
        // them cancelled.
        if (entry.job)
            entry.job->cancel(kRunCancelGraceSeconds);
        if (entry.frames)
            entry.frames->cancel(kRunCancelGraceSeconds);
        if (entry.transcription)
            entry.transcription->cancel();
    }
    // Joining comes after every cancel, so all threads wind down during the same grace rather than
    // one after another.
    m_jobThreads.joinAll();
}

// At most one run at a time: m_isWorking stays set from beginRun until finishJob. The scan goes in
// queue order and starts the first waiting item that has a job. Example: [Done, Waiting
// transcription with input unbound, Waiting conversion] skips index 0, stops at index 1 and leaves
// index 2 waiting. A waiting item with none of the three jobs is passed over.
void QueueRuns::startNext()
{
    if (m_model.m_isShuttingDown || m_isWorking)
        return;
    for (std::size_t i = 0; i < m_model.m_items.size(); ++i) {
        const QueueItem& candidate = m_model.m_items[i];
        if (!candidate.state.is<QueueItem::State::Waiting>())
            continue;
        // A transcription is checked before frames and before a plain job, so it wins if an item
        // carries more than one.
        if (candidate.transcription) {
            // Its input is not ready: the items behind it wait too.
            if (!candidate.transcription->bindingResult())
                return;
            // The return after each start keeps a second run from beginning in the same pass.
            startTranscriptionJob(i);
            return;
        }
        if (candidate.frames) {
            startFramesJob(i);
            return;
        }
        if (candidate.job) {
            startConversionJob(i);
            return;
        }
    }
}

// What a run's job thread holds of the model: a weak pointer, the item's id and the run's
// generation. Reports that arrive after the run was accounted for are dropped.
struct QueueRuns::RunLink {
    // Posts each report onto the GUI thread, where the model may be changed.
    std::shared_ptr<MainExecutor> executor;
    // A QPointer, so a report that runs after the model is destroyed finds it null instead of
    // dangling.
    QPointer<QueueModel> model;
    // Compared with m_activeRun when a report runs, not when it is posted.
    std::uint64_t generation = 0;
    QUuid id;
    // Set in beginRun after the link is built.
    std::shared_ptr<ProgressRelay> relay;

    // Any thread: `fn` runs on the GUI thread while this run is the model's current one.
    void hop(std::function<void(QueueRuns&)> fn) const
    {
        // The check runs on the GUI thread when the task executes. A report posted before
        // completeRun zeroed m_activeRun, but run after it, is therefore dropped.
        executor->post([model = model, generation = generation, fn = std::move(fn)] {
            if (model && model->runs().m_activeRun == generation)
                fn(model->runs());
        });
    }
    // Any thread, once, after every other report of the run.
    void complete(QueueItem::State state, std::optional<QueueModel::JobSizes> sizes) const
    {
        // No generation check here: completeRun does it, so that check and the reset of
        // m_activeRun happen in one step.
        executor->post([model = model, generation = generation, id = id, state = std::move(state), sizes] {
            if (model)
                model->runs().completeRun(generation, id, state, sizes);
        });
    }
};

// The generation starts at 1, which leaves 0 free to mean no run. Example: with m_runGeneration at
// 4, this run gets 5 and m_activeRun becomes 5. Reports still queued from run 4 then fail the
// check in hop.
QueueRuns::RunLink QueueRuns::beginRun(std::size_t index, std::optional<double> progress)
{
    m_isWorking = true;
    QueueItem& item = m_model.mutableItemAt(index);
    const std::uint64_t generation = ++m_runGeneration;
    m_activeRun = generation;
    item.state.value = QueueItem::State::Running{progress};
    // The relay is filled in afterwards. The copy of `link` captured by the relay's callback is
    // taken before that assignment, so it holds no relay of its own.
    RunLink link{m_model.m_collaborators.mainExecutor, QPointer<QueueModel>(&m_model), generation, item.id, nullptr};
    // Progress goes through the relay, then hop, and then applyProgress on the GUI thread.
    link.relay = ProgressRelay::make(link.executor, [link](std::optional<double> fraction) {
        link.hop([id = link.id, fraction](QueueRuns& runs) { runs.applyProgress(id, fraction); });
    });
    return link;
}

// The callbacks run on the job thread. They log and record diagnostics there directly, and they
// hand every change to an item to the GUI thread through hop.
engine::JobCallbacks QueueRuns::engineCallbacks(const RunLink& link, const std::optional<engine::MediaTask>& task,
                                                 bool hdrFlag, const QueueLog& queueLog,
                                                 const std::shared_ptr<RecentEngineErrors>& recent,
                                                 const std::shared_ptr<TrimDiagnosticsRecorder>& trimDiagnostics)
{
    const QUuid id = link.id;
    engine::JobCallbacks callbacks;
    // The expected output length comes from the task only when the item's kind maps to one;
    // otherwise it stays empty.
    callbacks.onSourceProbed = [link, id, task, hdrFlag, queueLog](const engine::MediaInfo& info) {
        const auto expected = task ? task->expectedOutputDuration(info) : std::nullopt;
        // HDR is flagged on the item only for Convert or Join kinds. The log line below still gets
        // the source's own flag.
        const bool hdr = info.isHDR && hdrFlag;
        link.hop([id, duration = info.durationSeconds, expected, hdr](QueueRuns& runs) {
            runs.recordSourceProbe(id, duration, expected, hdr);
        });
        // Missing probe values are logged as placeholders: 0 for width and height, "none" for the
        // audio codec.
        queueLog.jobProbe(info.width.value_or(0), info.height.value_or(0), info.audioCodec.value_or("none"),
                          roundedProbeSeconds(info.durationSeconds), info.isHDR);
    };
    // The item's note gets the raw text, while the log and the recent-error list get only the
    // sanitized, redacted form.
    callbacks.onWarning = [link, id, queueLog, recent](const std::string& text) {
        // A warning can quote a tool's output, paths included: only its redacted form is logged.
        const std::string safe = sanitizeForLog(redactedWarning(text));
        queueLog.jobWarning(safe);
        if (recent)
            recent->record(safe);
        link.hop([id, text](QueueRuns& runs) { runs.appendWarningNote(id, text); });
    };
    callbacks.onPhase = [link, id, trimDiagnostics](engine::JobPhase phase) {
        // The verification start is recorded on the job thread, ahead of the hop, and only when a
        // recorder exists.
        if (phase == engine::JobPhase::checkingCut && trimDiagnostics)
            trimDiagnostics->record(
                {TrimDiagnosticsOperation::verification, TrimDiagnosticsOutcome::started, id, 0, std::nullopt});
        link.hop([id, phase](QueueRuns& runs) { runs.applyJobPhase(id, phase); });
    };
    callbacks.onOutputProbed = [link, id](const engine::MediaInfo& info) {
        link.hop([id, duration = info.durationSeconds](QueueRuns& runs) { runs.applyOutputDuration(id, duration); });
    };
    // Progress skips hop and goes through the relay, which hops on its own.
    callbacks.onProgress = [relay = link.relay](std::optional<double> fraction) { relay->send(fraction); };
    return callbacks;
}

// Conversions start with progress 0.0, which shows a fraction from the start; frames and
// transcription runs start with none.
void QueueRuns::startConversionJob(std::size_t index)
{
    const RunLink link = beginRun(index, 0.0);
    const QueueItem& item = m_model.m_items[index];
    // The cut start is recorded here; finishJob records the matching success, failure or
    // cancellation.
    if (isFastCutItem(item))
        m_model.recordTrimEvent(TrimDiagnosticsOperation::cut, TrimDiagnosticsOutcome::started, item.id, 0);
    const QueueLog queueLog = m_model.log();
    queueLog.conversionStart(actionLogLabel(item.descriptor), extensionLabel(item.source));
    emit m_model.itemChanged(item.id);

    // The task exists only when the item has a kind and mediaTaskOf yields one; it feeds the
    // expected output duration in onSourceProbed.
    const std::optional<engine::MediaTask> task = item.kind ? mediaTaskOf(*item.kind) : std::nullopt;
    const bool hdrFlag = item.kind && (item.kind->is<JobKind::Convert>() || item.kind->is<JobKind::Join>());
    auto callbacks = engineCallbacks(link, task, hdrFlag, queueLog, m_model.m_collaborators.recentEngineErrors,
                                     m_model.m_collaborators.trimDiagnostics);
    // Everything is captured by value, so the thread never reads the item, which may change or
    // disappear while the job runs.
    launchJob([job = item.job, source = item.source, callbacks = std::move(callbacks), link] {
        QueueItem::State state;
        std::optional<QueueModel::JobSizes> sizes;
        try {
            // On success the outcome holds the output path; on failure, a JobFailure.
            auto outcome = job->run(callbacks);
            if (outcome) {
                state.value = QueueItem::State::Done{*outcome};
                // Both file sizes are read on the job thread and travel with complete(), not
                // through hop.
                sizes = QueueModel::JobSizes{fileSize(source), fileSize(*outcome)};
            } else {
                state.value = QueueItem::State::Failed{outcome.error()};
            }
        } catch (const std::exception& error) {
            // Only std::exception is caught; the state then becomes the generic "unexpected"
            // failure.
            state.value = QueueItem::State::Failed{unexpectedFailure(error.what())};
        }
        // complete() is posted last, after every hop of this run, so the item's final state lands
        // after its reports.
        link.complete(std::move(state), sizes);
    });
}

// The run shows progress as indeterminate until the relay sends a fraction.
void QueueRuns::startFramesJob(std::size_t index)
{
    const RunLink link = beginRun(index, std::nullopt);
    const QueueItem& item = m_model.m_items[index];
    const QueueLog queueLog = m_model.log();
    queueLog.actionStart(JobLogCategory::engine, "action.frames", extensionLabel(item.source));
    emit m_model.itemChanged(item.id);

    launchJob([job = item.frames, source = item.source, queueLog, link] {
        const QUuid id = link.id;
        FrameExtractionCallbacks callbacks;
        // The callbacks capture the body's locals by reference. That is valid because they are
        // only called inside job->run below, in this same frame.
        callbacks.onWarning = [&](FrameWarning warning) {
            queueLog.framesWarning(engine::rawValue(warning));
            link.hop([id, warning](QueueRuns& runs) { runs.appendWarningNote(id, framesWarningText(warning)); });
        };
        callbacks.onPhase = [&](FrameExtractionPhase phase) {
            link.hop([id, phase](QueueRuns& runs) {
                runs.m_model.updateItem(id, [&](QueueItem& entry) { entry.phaseLabel = framesPhaseLabel(phase); });
            });
        };
        callbacks.onProgress = [relay = link.relay](std::optional<double> fraction) { relay->send(fraction); };

        QueueItem::State state;
        std::optional<QueueModel::JobSizes> sizes;
        try {
            auto outcome = job->run(callbacks);
            if (outcome) {
                // The summary is built on the job thread, including the folder's byte count. Its
                // hop is posted before complete(), so it reaches the item first.
                std::string summary = framesSummaryText(outcome->manifest, framesFolderBytes(outcome->directory));
                link.hop([id, summary = std::move(summary)](QueueRuns& runs) {
                    runs.m_model.updateItem(id, [&](QueueItem& entry) { entry.framesSummary = summary; });
                });
                state.value = QueueItem::State::Done{outcome->directory};
                // No output size is recorded, since the output is a folder rather than a file.
                sizes = QueueModel::JobSizes{fileSize(source), std::nullopt};
            } else {
                state.value = QueueItem::State::Failed{outcome.error()};
            }
        } catch (const std::exception& error) {
            state.value = QueueItem::State::Failed{unexpectedFailure(error.what())};
        }
        link.complete(std::move(state), sizes);
    });
}

// Runs on the job thread and maps a transcription outcome to the item's final state. Changes to
// the item go through hop, ahead of the complete() that follows.
QueueItem::State QueueRuns::transcriptionEnd(const RunLink& link, TranscriptionOutcome outcome)
{
    const QUuid id = link.id;
    if (outcome)
        return {QueueItem::State::Done{*outcome}};
    // A save failure means the transcript was produced but not written. Its text is hopped to the
    // item so it is not lost.
    if (const auto* saveFailure = std::get_if<CompletedTranscriptSaveFailure>(&outcome.error())) {
        // The text is kept on the item before the failure is recorded.
        link.hop([id, failure = *saveFailure](QueueRuns& runs) { runs.keepUnsavedTranscript(id, failure); });
        // The cancelled flag follows the cause's kind, so finishJob logs a cancellation instead of
        // notifying a failure.
        const bool cancelled = saveFailure->cause.kind == TranscriptionError::Kind::cancelled;
        return {QueueItem::State::Failed{{"transcription", std::nullopt, saveFailure->cause.message, cancelled}}};
    }
    // Any other error is a TranscriptionError; setup problems among them are passed to
    // checkTranscriptionSetup.
    const auto& error = std::get<TranscriptionError>(outcome.error());
    link.hop([error](QueueRuns& runs) { runs.checkTranscriptionSetup(error); });
    const bool cancelled = error.kind == TranscriptionError::Kind::cancelled;
    return {QueueItem::State::Failed{{"transcription", std::nullopt, error.message, cancelled}}};
}

// Like the other starts, the item's log line and change signal go out on the GUI thread before the
// thread is launched.
void QueueRuns::startTranscriptionJob(std::size_t index)
{
    const RunLink link = beginRun(index, std::nullopt);
    const QueueItem& item = m_model.m_items[index];
    m_model.log().actionStart(JobLogCategory::transcription, "action.transcribe", extensionLabel(item.source));
    emit m_model.itemChanged(item.id);

    launchJob([job = item.transcription, source = item.source, link] {
        const QUuid id = link.id;
        TranscriptionCallbacks callbacks;
        callbacks.onStage = [link, id](TranscriptionStage stage) {
            link.hop([id, label = transcriptionStageLabel(stage)](QueueRuns& runs) {
                runs.m_model.updateItem(id, [&](QueueItem& entry) { entry.phaseLabel = label; });
            });
        };
        callbacks.onProgress = [relay = link.relay](std::optional<double> fraction) { relay->send(fraction); };
        callbacks.onAccounting = [link, id](std::shared_ptr<const TranscriptionAccounting> accounting) {
            link.hop([id, accounting](QueueRuns& runs) {
                runs.m_model.updateItem(id, [&](QueueItem& entry) { entry.transcriptionAccounting = accounting; });
            });
        };
        callbacks.onExport = [link, id](std::shared_ptr<const TranscriptExport> exported) {
            link.hop([id, exported](QueueRuns& runs) {
                runs.m_model.updateItem(id, [&](QueueItem& entry) { entry.transcriptExport = exported; });
            });
        };

        QueueItem::State state;
        std::optional<QueueModel::JobSizes> sizes;
        try {
            // transcriptionEnd posts its hops before this body posts complete(), which keeps the
            // order of reports.
            state = transcriptionEnd(link, job->run(callbacks));
            // Sizes are taken only for a finished run; failed runs keep none.
            if (const auto* done = std::get_if<QueueItem::State::Done>(&state.value))
                sizes = QueueModel::JobSizes{fileSize(source), fileSize(done->output)};
        } catch (const std::exception&) {
            state.value = QueueItem::State::Failed{{"transcription", std::nullopt, kUnreadableTranscriptionText, false}};
        }
        link.complete(std::move(state), sizes);
    });
}

// Binding starts only for a queued item with a job. The expected file identity is passed only when
// the item's source id has a target.
void QueueRuns::prepareTranscriptionInput(const QUuid& id, const std::shared_ptr<TranscriptionJob>& job)
{
    const QueueItem* entry = m_model.item(id);
    if (!entry || !job)
        return;
    std::optional<MediaFileIdentity> expected;
    if (entry->sourceID && entry->sourceID->target)
        expected = *entry->sourceID->target;
    auto executor = m_model.m_collaborators.mainExecutor;
    QPointer<QueueModel> self(&m_model);
    job->bindInput(expected, [executor, self, id, job](TranscriptionInputBinding binding) {
        executor->post([self, id, job, binding = std::move(binding)] {
            // If the model is gone, the job is cancelled so that what it prepared is released.
            if (!self) {
                job->cancel();
                return;
            }
            // The result is handled on the GUI thread.
            self->runs().inputPrepared(id, job, binding);
        });
    });
}

// A binding counts only if the queue is not shutting down and the item still holds this same job;
// otherwise the job is cancelled.
void QueueRuns::inputPrepared(const QUuid& id, const std::shared_ptr<TranscriptionJob>& job,
                               const TranscriptionInputBinding& binding)
{
    QueueItem* entry = m_model.mutableItem(id);
    if (m_model.m_isShuttingDown || !entry || entry->transcription != job) {
        job->cancel(); // abandoned: what it prepared is released
        return;
    }
    // Only a full source queue fails a still-waiting item here. Other binding results leave the
    // item waiting for startNext.
    if (entry->state.is<QueueItem::State::Waiting>() && binding.error
        && binding.error->kind == TranscriptionError::Kind::sourceQueueFull) {
        entry->state.value = QueueItem::State::Failed{{"transcription", std::nullopt, binding.error->message, false}};
        emit m_model.itemChanged(id);
    }
    // startNext may have returned earlier on this unbound item, so the queue is retried now that
    // its input is ready.
    startNext();
}

// Runs on the GUI thread for each posted complete().
void QueueRuns::completeRun(std::uint64_t generation, const QUuid& id, QueueItem::State state,
                             std::optional<QueueModel::JobSizes> sizes)
{
    // The check makes a second or stale completion a no-op, so finishJob runs once per run.
    if (generation != m_activeRun)
        return; // a run that was already accounted for
    // Zeroing first means any hop still queued for this run is dropped from here on.
    m_activeRun = 0;
    finishJob(id, std::move(state), sizes);
}

// The item may be gone, for example after removal. m_isWorking is still cleared and the next job
// started even then.
void QueueRuns::finishJob(const QUuid& id, QueueItem::State state, std::optional<QueueModel::JobSizes> sizes)
{
    const QueueLog queueLog = m_model.log();
    if (QueueItem* entry = m_model.mutableItem(id)) {
        // The state is set before the trim, log and notify steps, which all read the new state.
        entry->state = state;
        const bool fastCut = isFastCutItem(*entry);
        const bool transcription = isTranscriptionItem(*entry);
        const bool frames = isFramesItem(*entry);
        if (fastCut) {
            // Pairs with the cut start recorded in startConversionJob, marking the end as success,
            // cancellation or failure.
            if (state.is<QueueItem::State::Done>()) {
                m_model.recordTrimEvent(TrimDiagnosticsOperation::cut, TrimDiagnosticsOutcome::succeeded, id, 0);
            } else if (const auto* failed = std::get_if<QueueItem::State::Failed>(&state.value)) {
                m_model.recordTrimEvent(TrimDiagnosticsOperation::cut,
                                        failed->failure.wasCancelled ? TrimDiagnosticsOutcome::cancelled
                                                                     : TrimDiagnosticsOutcome::failed,
                                        id, 0, failed->failure);
            }
        }
        if (transcription)
            m_model.addTranscriptionRunFinished();
        const std::string fileLabel = displayName(*entry);
        auto notify = [this](const char* title, const std::string& body) {
            if (m_model.m_collaborators.notify)
                m_model.m_collaborators.notify(title, body);
        };
        // Byte counts are kept only for finished runs; a missing size record clears both counts.
        if (const auto* done = std::get_if<QueueItem::State::Done>(&state.value)) {
            entry->sourceBytes = sizes ? sizes->source : std::nullopt;
            entry->outputBytes = sizes ? sizes->output : std::nullopt;
            queueLog.jobCompleted(actionLogLabel(entry->descriptor), extensionLabel(done->output));
            // Frames are checked first, then transcription, else conversion, for the notification
            // title.
            const char* title = frames          ? kFramesExportedTitle
                                : transcription ? kTranscriptionFinishedTitle
                                                : kConversionFinishedTitle;
            notify(title, done->output.filename().string());
        } else if (const auto* failed = std::get_if<QueueItem::State::Failed>(&state.value)) {
            const engine::JobFailure& f = failed->failure;
            // A cancellation is only logged; no notification is shown.
            if (f.wasCancelled) {
                queueLog.jobCancelled(transcription ? JobLogCategory::transcription : JobLogCategory::engine, f.step);
            } else if (transcription) {
                notify(kTranscriptionFailedTitle, fileLabel);
                queueLog.transcriptionFailed(f.step);
            } else {
                notify(frames ? kFrameExportFailedTitle : kConversionFailedTitle, fileLabel);
                // A missing exit code is logged as "n/a".
                queueLog.jobFailed(f.step, f.exitCode ? base::formatInt(*f.exitCode) : std::string("n/a"),
                                   fileLabel);
                // Only the redacted tail of stderr is logged and summarised into the recent engine
                // errors.
                const auto lines = redactedTailLines(f.stderrTail);
                for (const auto& line : lines)
                    queueLog.jobStderr(line);
                if (const auto& recent = m_model.m_collaborators.recentEngineErrors)
                    recent->record(engineErrorSummary(fileLabel, f.step, f.exitCode, lines));
            }
        }
        emit m_model.itemChanged(id);
    }
    // Cleared only after the item holds its final state, so startNext never sees this item as
    // still running.
    m_isWorking = false;
    startNext();
}

// While the cut is being checked, fractions are ignored so the bar does not show the checking
// pass.
void QueueRuns::applyProgress(const QUuid& id, std::optional<double> progress)
{
    const QueueItem* entry = m_model.item(id);
    if (!entry || entry->isCheckingCut)
        return;
    m_model.setRunningProgress(id, progress);
}

// The source probe sets both durations: the expected output length replaces any earlier one until
// onOutputProbed reports the real length.
void QueueRuns::recordSourceProbe(const QUuid& id, std::optional<double> sourceDuration,
                                   std::optional<double> expectedOutputDuration, bool hdr)
{
    QueueItem* entry = m_model.mutableItem(id);
    if (!entry)
        return;
    entry->sourceDurationSeconds = sourceDuration;
    entry->outputDurationSeconds = expectedOutputDuration;
    // HDR only ever turns on, so the log line is written at most once per item.
    if (hdr && !entry->isHDR) {
        entry->isHDR = true;
        m_model.log().hdrSource(actionLogLabel(entry->descriptor));
    }
    emit m_model.itemChanged(id);
}

void QueueRuns::appendWarningNote(const QUuid& id, const std::string& text)
{
    QueueItem* entry = m_model.mutableItem(id);
    if (!entry)
        return;
    // No signal is sent when the combined note equals the current one.
    std::string note = appendedWarningNote(entry->warningNote, text);
    if (entry->warningNote == note)
        return;
    entry->warningNote = std::move(note);
    emit m_model.itemChanged(id);
}

// Entering the cut check replaces a running item's state with a default Running{} and sets
// isCheckingCut. applyProgress then ignores fractions until any other phase clears the flag.
void QueueRuns::applyJobPhase(const QUuid& id, engine::JobPhase phase)
{
    QueueItem* entry = m_model.mutableItem(id);
    if (!entry)
        return;
    entry->phaseLabel = jobPhaseLabel(phase);
    if (phase == engine::JobPhase::checkingCut) {
        entry->isCheckingCut = true;
        if (entry->state.is<QueueItem::State::Running>())
            entry->state.value = QueueItem::State::Running{};
    } else {
        entry->isCheckingCut = false;
    }
    emit m_model.itemChanged(id);
}

void QueueRuns::applyOutputDuration(const QUuid& id, std::optional<double> duration)
{
    // updateItem handles an unknown id and the change signal.
    m_model.updateItem(id, [&](QueueItem& entry) { entry.outputDurationSeconds = duration; });
}

// The hop for this is posted before the run's complete(), so the text is on the item before the
// Failed state arrives.
void QueueRuns::keepUnsavedTranscript(const QUuid& id, const CompletedTranscriptSaveFailure& failure)
{
    m_model.updateItem(id, [&](QueueItem& entry) {
        entry.unsavedTranscript = failure.text;
        entry.recoveredTranscriptFormat = failure.format;
        entry.partialTranscript = failure.isPartial;
        entry.transcriptExport = failure.exportValue;
    });
}

// Each setup error is turned into a notice in the intake; any other kind changes nothing.
void QueueRuns::checkTranscriptionSetup(const TranscriptionError& error)
{
    switch (error.kind) {
    case TranscriptionError::Kind::keyMissing:
        m_model.intake().noteMissingTranscriptionKey();
        break;
    case TranscriptionError::Kind::consentDenied:
        m_model.intake().noteMissingUploadConsent(error.consent);
        break;
    case TranscriptionError::Kind::invalidTranscriptionOptions:
        m_model.intake().appendIntakeNotice(kReviewVocabularyNotice);
        break;
    default:
        break;
    }
}

} // namespace kestrova::app
