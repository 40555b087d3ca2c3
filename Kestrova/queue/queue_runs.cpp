// QueueModel: the scheduler and the runs of its jobs. Each job runs on a thread the model
// owns; the job's reports come back through the main executor carrying the item's id and the
// run's generation, and every change to the items happens on the GUI thread.
#include "Kestrova/queue/queue_model.h"

#include "Kestrova/queue/intake_outcome.h"
#include "Kestrova/queue/job_texts.h"
#include "Kestrova/queue/progress_relay.h"
#include "converter_engine/number_text.h"

#include <QPointer>

#include <atomic>
#include <exception>
#include <thread>

namespace kestrova::app {

namespace {

constexpr double kCancelGraceSeconds = 5.0;
constexpr const char* kUnreadableTranscriptionText =
    "The transcription service returned something this app couldn\u2019t read.";
constexpr const char* kMissingKeyNotice =
    "Transcription isn\u2019t set up yet. Add an OpenRouter API key in Settings \u25B8 Transcription.";
constexpr const char* kAudioConsentNotice = "Transcription uploads aren\u2019t approved yet. Open Settings \u25B8 "
                                            "Transcription to review the upload notice.";
constexpr const char* kVideoConsentNotice =
    "That model uploads the whole video, which needs its own approval. Open Settings \u25B8 Transcription to review "
    "the video-upload notice.";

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

engine::JobFailure unexpectedFailure(const char* what)
{
    return {"unexpected", std::nullopt, what, false};
}

} // namespace

void QueueModel::launchJob(std::function<void()> body)
{
    m_jobThreads.start(std::move(body));
}

void QueueModel::stopJobThreads()
{
    // Every job still running is told to stop; joining waits out its grace, after which the
    // job kills its tools, so no child outlives the model.
    for (auto& entry : m_items) {
        if (!entry.state.is<QueueItem::State::Running>())
            continue;
        if (entry.job)
            entry.job->cancel(kCancelGraceSeconds);
        if (entry.frames)
            entry.frames->cancel(kCancelGraceSeconds);
        if (entry.transcription)
            entry.transcription->cancel();
    }
    m_jobThreads.joinAll();
}

QueueItem* QueueModel::mutableItem(const QUuid& id)
{
    for (auto& entry : m_items) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

bool QueueModel::hasActiveWork() const
{
    for (const auto& entry : m_items) {
        if (entry.state.is<QueueItem::State::Running>() || entry.state.is<QueueItem::State::Waiting>())
            return true;
    }
    return false;
}

bool QueueModel::hasUnsavedTranscripts() const
{
    for (const auto& entry : m_items) {
        if (entry.unsavedTranscript)
            return true;
    }
    return false;
}

void QueueModel::recordTrimEvent(TrimDiagnosticsOperation operation, TrimDiagnosticsOutcome outcome, const QUuid& id,
                                 std::int64_t count, std::optional<engine::JobFailure> error) const
{
    if (m_collaborators.trimDiagnostics)
        m_collaborators.trimDiagnostics->record({operation, outcome, id, count, std::move(error)});
}

void QueueModel::startNext()
{
    if (m_isShuttingDown || m_isWorking)
        return;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const QueueItem& candidate = m_items[i];
        if (!candidate.state.is<QueueItem::State::Waiting>())
            continue;
        if (candidate.transcription) {
            // Its input is not ready: the items behind it wait too.
            if (!candidate.transcription->bindingResult())
                return;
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
struct QueueModel::RunLink {
    std::shared_ptr<MainExecutor> executor;
    QPointer<QueueModel> model;
    std::uint64_t generation = 0;
    QUuid id;
    std::shared_ptr<ProgressRelay> relay;

    // Any thread: `fn` runs on the GUI thread while this run is the model's current one.
    void hop(std::function<void(QueueModel&)> fn) const
    {
        executor->post([model = model, generation = generation, fn = std::move(fn)] {
            if (model && model->m_activeRun == generation)
                fn(*model);
        });
    }
    // Any thread, once, after every other report of the run.
    void complete(QueueItem::State state, std::optional<JobSizes> sizes) const
    {
        executor->post([model = model, generation = generation, id = id, state = std::move(state), sizes] {
            if (model)
                model->completeRun(generation, id, state, sizes);
        });
    }
};

QueueModel::RunLink QueueModel::beginRun(std::size_t index, std::optional<double> progress)
{
    m_isWorking = true;
    QueueItem& item = m_items[index];
    const std::uint64_t generation = ++m_runGeneration;
    m_activeRun = generation;
    item.state.value = QueueItem::State::Running{progress};
    RunLink link{m_collaborators.mainExecutor, QPointer<QueueModel>(this), generation, item.id, nullptr};
    link.relay = ProgressRelay::make(link.executor, [link](std::optional<double> fraction) {
        link.hop([id = link.id, fraction](QueueModel& model) { model.applyProgress(id, fraction); });
    });
    return link;
}

engine::JobCallbacks QueueModel::engineCallbacks(const RunLink& link, const std::optional<engine::MediaTask>& task,
                                                 bool hdrFlag, const QueueLog& queueLog,
                                                 const std::shared_ptr<RecentEngineErrors>& recent,
                                                 const std::shared_ptr<TrimDiagnosticsRecorder>& trimDiagnostics)
{
    const QUuid id = link.id;
    engine::JobCallbacks callbacks;
    callbacks.onSourceProbed = [link, id, task, hdrFlag, queueLog](const engine::MediaInfo& info) {
        const auto expected = task ? task->expectedOutputDuration(info) : std::nullopt;
        const bool hdr = info.isHDR && hdrFlag;
        link.hop([id, duration = info.durationSeconds, expected, hdr](QueueModel& model) {
            model.recordSourceProbe(id, duration, expected, hdr);
        });
        queueLog.jobProbe(info.width.value_or(0), info.height.value_or(0), info.audioCodec.value_or("none"),
                          roundedProbeSeconds(info.durationSeconds), info.isHDR);
    };
    callbacks.onWarning = [link, id, queueLog, recent](const std::string& text) {
        // A warning can quote a tool's output, paths included: only its redacted form is logged.
        const std::string safe = sanitizeForLog(redactedWarning(text));
        queueLog.jobWarning(safe);
        if (recent)
            recent->record(safe);
        link.hop([id, text](QueueModel& model) { model.appendWarningNote(id, text); });
    };
    callbacks.onPhase = [link, id, trimDiagnostics](engine::JobPhase phase) {
        if (phase == engine::JobPhase::checkingCut && trimDiagnostics)
            trimDiagnostics->record(
                {TrimDiagnosticsOperation::verification, TrimDiagnosticsOutcome::started, id, 0, std::nullopt});
        link.hop([id, phase](QueueModel& model) { model.applyJobPhase(id, phase); });
    };
    callbacks.onOutputProbed = [link, id](const engine::MediaInfo& info) {
        link.hop([id, duration = info.durationSeconds](QueueModel& model) { model.applyOutputDuration(id, duration); });
    };
    callbacks.onProgress = [relay = link.relay](std::optional<double> fraction) { relay->send(fraction); };
    return callbacks;
}

void QueueModel::startConversionJob(std::size_t index)
{
    const RunLink link = beginRun(index, 0.0);
    const QueueItem& item = m_items[index];
    if (isFastCutItem(item))
        recordTrimEvent(TrimDiagnosticsOperation::cut, TrimDiagnosticsOutcome::started, item.id, 0);
    const QueueLog queueLog = log();
    queueLog.conversionStart(actionLogLabel(item.descriptor), extensionLabel(item.source));
    emit itemChanged(item.id);

    const std::optional<engine::MediaTask> task = item.kind ? mediaTaskOf(*item.kind) : std::nullopt;
    const bool hdrFlag = item.kind && (item.kind->is<JobKind::Convert>() || item.kind->is<JobKind::Join>());
    auto callbacks = engineCallbacks(link, task, hdrFlag, queueLog, m_collaborators.recentEngineErrors,
                                     m_collaborators.trimDiagnostics);
    launchJob([job = item.job, source = item.source, callbacks = std::move(callbacks), link] {
        QueueItem::State state;
        std::optional<JobSizes> sizes;
        try {
            auto outcome = job->run(callbacks);
            if (outcome) {
                state.value = QueueItem::State::Done{*outcome};
                sizes = JobSizes{fileSize(source), fileSize(*outcome)};
            } else {
                state.value = QueueItem::State::Failed{outcome.error()};
            }
        } catch (const std::exception& error) {
            state.value = QueueItem::State::Failed{unexpectedFailure(error.what())};
        }
        link.complete(std::move(state), sizes);
    });
}

void QueueModel::startFramesJob(std::size_t index)
{
    const RunLink link = beginRun(index, std::nullopt);
    const QueueItem& item = m_items[index];
    const QueueLog queueLog = log();
    queueLog.actionStart(JobLogCategory::engine, "action.frames", extensionLabel(item.source));
    emit itemChanged(item.id);

    launchJob([job = item.frames, source = item.source, queueLog, link] {
        const QUuid id = link.id;
        FrameExtractionCallbacks callbacks;
        callbacks.onWarning = [&](FrameWarning warning) {
            queueLog.framesWarning(engine::rawValue(warning));
            link.hop([id, warning](QueueModel& model) { model.appendWarningNote(id, framesWarningText(warning)); });
        };
        callbacks.onPhase = [&](FrameExtractionPhase phase) {
            link.hop([id, phase](QueueModel& model) {
                model.updateItem(id, [&](QueueItem& entry) { entry.phaseLabel = framesPhaseLabel(phase); });
            });
        };
        callbacks.onProgress = [relay = link.relay](std::optional<double> fraction) { relay->send(fraction); };

        QueueItem::State state;
        std::optional<JobSizes> sizes;
        try {
            auto outcome = job->run(callbacks);
            if (outcome) {
                std::string summary = framesSummaryText(outcome->manifest, framesFolderBytes(outcome->directory));
                link.hop([id, summary = std::move(summary)](QueueModel& model) {
                    model.updateItem(id, [&](QueueItem& entry) { entry.framesSummary = summary; });
                });
                state.value = QueueItem::State::Done{outcome->directory};
                sizes = JobSizes{fileSize(source), std::nullopt};
            } else {
                state.value = QueueItem::State::Failed{outcome.error()};
            }
        } catch (const std::exception& error) {
            state.value = QueueItem::State::Failed{unexpectedFailure(error.what())};
        }
        link.complete(std::move(state), sizes);
    });
}

QueueItem::State QueueModel::transcriptionEnd(const RunLink& link, TranscriptionOutcome outcome)
{
    const QUuid id = link.id;
    if (outcome)
        return {QueueItem::State::Done{*outcome}};
    if (const auto* saveFailure = std::get_if<CompletedTranscriptSaveFailure>(&outcome.error())) {
        // The text is kept on the item before the failure is recorded.
        link.hop([id, failure = *saveFailure](QueueModel& model) { model.keepUnsavedTranscript(id, failure); });
        const bool cancelled = saveFailure->cause.kind == TranscriptionError::Kind::cancelled;
        return {QueueItem::State::Failed{{"transcription", std::nullopt, saveFailure->cause.message, cancelled}}};
    }
    const auto& error = std::get<TranscriptionError>(outcome.error());
    link.hop([error](QueueModel& model) { model.checkTranscriptionSetup(error); });
    const bool cancelled = error.kind == TranscriptionError::Kind::cancelled;
    return {QueueItem::State::Failed{{"transcription", std::nullopt, error.message, cancelled}}};
}

void QueueModel::startTranscriptionJob(std::size_t index)
{
    const RunLink link = beginRun(index, std::nullopt);
    const QueueItem& item = m_items[index];
    log().actionStart(JobLogCategory::transcription, "action.transcribe", extensionLabel(item.source));
    emit itemChanged(item.id);

    launchJob([job = item.transcription, source = item.source, link] {
        const QUuid id = link.id;
        TranscriptionCallbacks callbacks;
        callbacks.onStage = [link, id](TranscriptionStage stage) {
            link.hop([id, label = transcriptionStageLabel(stage)](QueueModel& model) {
                model.updateItem(id, [&](QueueItem& entry) { entry.phaseLabel = label; });
            });
        };
        callbacks.onProgress = [relay = link.relay](std::optional<double> fraction) { relay->send(fraction); };
        callbacks.onAccounting = [link, id](std::shared_ptr<const TranscriptionAccounting> accounting) {
            link.hop([id, accounting](QueueModel& model) {
                model.updateItem(id, [&](QueueItem& entry) { entry.transcriptionAccounting = accounting; });
            });
        };
        callbacks.onExport = [link, id](std::shared_ptr<const TranscriptExport> exported) {
            link.hop([id, exported](QueueModel& model) {
                model.updateItem(id, [&](QueueItem& entry) { entry.transcriptExport = exported; });
            });
        };

        QueueItem::State state;
        std::optional<JobSizes> sizes;
        try {
            state = transcriptionEnd(link, job->run(callbacks));
            if (const auto* done = std::get_if<QueueItem::State::Done>(&state.value))
                sizes = JobSizes{fileSize(source), fileSize(done->output)};
        } catch (const std::exception&) {
            state.value = QueueItem::State::Failed{{"transcription", std::nullopt, kUnreadableTranscriptionText, false}};
        }
        link.complete(std::move(state), sizes);
    });
}

void QueueModel::prepareTranscriptionInput(const QUuid& id, const std::shared_ptr<TranscriptionJob>& job)
{
    const QueueItem* entry = item(id);
    if (!entry || !job)
        return;
    std::optional<MediaFileIdentity> expected;
    if (entry->sourceID && entry->sourceID->target)
        expected = *entry->sourceID->target;
    auto executor = m_collaborators.mainExecutor;
    QPointer<QueueModel> self(this);
    job->bindInput(expected, [executor, self, id, job](TranscriptionInputBinding binding) {
        executor->post([self, id, job, binding = std::move(binding)] {
            if (!self) {
                job->cancel();
                return;
            }
            self->inputPrepared(id, job, binding);
        });
    });
}

void QueueModel::inputPrepared(const QUuid& id, const std::shared_ptr<TranscriptionJob>& job,
                               const TranscriptionInputBinding& binding)
{
    QueueItem* entry = mutableItem(id);
    if (m_isShuttingDown || !entry || entry->transcription != job) {
        job->cancel(); // abandoned: what it prepared is released
        return;
    }
    if (entry->state.is<QueueItem::State::Waiting>() && binding.error
        && binding.error->kind == TranscriptionError::Kind::sourceQueueFull) {
        entry->state.value = QueueItem::State::Failed{{"transcription", std::nullopt, binding.error->message, false}};
        emit itemChanged(id);
    }
    startNext();
}

void QueueModel::completeRun(std::uint64_t generation, const QUuid& id, QueueItem::State state,
                             std::optional<JobSizes> sizes)
{
    if (generation != m_activeRun)
        return; // a run that was already accounted for
    m_activeRun = 0;
    finishJob(id, std::move(state), sizes);
}

void QueueModel::finishJob(const QUuid& id, QueueItem::State state, std::optional<JobSizes> sizes)
{
    const QueueLog queueLog = log();
    if (QueueItem* entry = mutableItem(id)) {
        entry->state = state;
        const bool fastCut = isFastCutItem(*entry);
        const bool transcription = isTranscriptionItem(*entry);
        const bool frames = isFramesItem(*entry);
        if (fastCut) {
            if (state.is<QueueItem::State::Done>()) {
                recordTrimEvent(TrimDiagnosticsOperation::cut, TrimDiagnosticsOutcome::succeeded, id, 0);
            } else if (const auto* failed = std::get_if<QueueItem::State::Failed>(&state.value)) {
                recordTrimEvent(TrimDiagnosticsOperation::cut,
                                failed->failure.wasCancelled ? TrimDiagnosticsOutcome::cancelled
                                                             : TrimDiagnosticsOutcome::failed,
                                id, 0, failed->failure);
            }
        }
        if (transcription)
            addTranscriptionRunFinished();
        const std::string fileLabel = displayName(*entry);
        auto notify = [this](const char* title, const std::string& body) {
            if (m_collaborators.notify)
                m_collaborators.notify(title, body);
        };
        if (const auto* done = std::get_if<QueueItem::State::Done>(&state.value)) {
            entry->sourceBytes = sizes ? sizes->source : std::nullopt;
            entry->outputBytes = sizes ? sizes->output : std::nullopt;
            queueLog.jobCompleted(actionLogLabel(entry->descriptor), extensionLabel(done->output));
            notify(frames ? "Frames exported" : transcription ? "Transcription finished" : "Conversion finished",
                   done->output.filename().string());
        } else if (const auto* failed = std::get_if<QueueItem::State::Failed>(&state.value)) {
            const engine::JobFailure& f = failed->failure;
            if (f.wasCancelled) {
                queueLog.jobCancelled(transcription ? JobLogCategory::transcription : JobLogCategory::engine, f.step);
            } else if (transcription) {
                notify("Transcription failed", fileLabel);
                queueLog.transcriptionFailed(f.step);
            } else {
                notify(frames ? "Frame export failed" : "Conversion failed", fileLabel);
                queueLog.jobFailed(f.step, f.exitCode ? engine::formatInt(*f.exitCode) : std::string("n/a"),
                                   fileLabel);
                const auto lines = redactedTailLines(f.stderrTail);
                for (const auto& line : lines)
                    queueLog.jobStderr(line);
                if (m_collaborators.recentEngineErrors)
                    m_collaborators.recentEngineErrors->record(engineErrorSummary(fileLabel, f.step, f.exitCode, lines));
            }
        }
        emit itemChanged(id);
    }
    m_isWorking = false;
    startNext();
}

void QueueModel::applyProgress(const QUuid& id, std::optional<double> progress)
{
    QueueItem* entry = mutableItem(id);
    if (!entry || entry->isCheckingCut)
        return;
    auto* running = std::get_if<QueueItem::State::Running>(&entry->state.value);
    if (!running || running->progress == progress)
        return;
    running->progress = progress;
    emit itemChanged(id);
}

void QueueModel::recordSourceProbe(const QUuid& id, std::optional<double> sourceDuration,
                                   std::optional<double> expectedOutputDuration, bool hdr)
{
    QueueItem* entry = mutableItem(id);
    if (!entry)
        return;
    entry->sourceDurationSeconds = sourceDuration;
    entry->outputDurationSeconds = expectedOutputDuration;
    if (hdr && !entry->isHDR) {
        entry->isHDR = true;
        log().hdrSource(actionLogLabel(entry->descriptor));
    }
    emit itemChanged(id);
}

void QueueModel::appendWarningNote(const QUuid& id, const std::string& text)
{
    QueueItem* entry = mutableItem(id);
    if (!entry)
        return;
    std::string note = appendedWarningNote(entry->warningNote, text);
    if (entry->warningNote == note)
        return;
    entry->warningNote = std::move(note);
    emit itemChanged(id);
}

void QueueModel::applyJobPhase(const QUuid& id, engine::JobPhase phase)
{
    QueueItem* entry = mutableItem(id);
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
    emit itemChanged(id);
}

void QueueModel::applyOutputDuration(const QUuid& id, std::optional<double> duration)
{
    updateItem(id, [&](QueueItem& entry) { entry.outputDurationSeconds = duration; });
}

void QueueModel::keepUnsavedTranscript(const QUuid& id, const CompletedTranscriptSaveFailure& failure)
{
    updateItem(id, [&](QueueItem& entry) {
        entry.unsavedTranscript = failure.text;
        entry.recoveredTranscriptFormat = failure.format;
        entry.partialTranscript = failure.isPartial;
        entry.transcriptExport = failure.exportValue;
    });
}

void QueueModel::checkTranscriptionSetup(const TranscriptionError& error)
{
    switch (error.kind) {
    case TranscriptionError::Kind::keyMissing:
        noteMissingTranscriptionKey();
        break;
    case TranscriptionError::Kind::consentDenied:
        noteMissingUploadConsent(error.consent);
        break;
    case TranscriptionError::Kind::invalidTranscriptionOptions:
        appendIntakeNotice(kReviewVocabularyNotice);
        break;
    default:
        break;
    }
}

void QueueModel::noteMissingTranscriptionKey()
{
    appendIntakeNotice(kMissingKeyNotice);
    log().transcriptionKeyMissing();
}

void QueueModel::noteMissingUploadConsent(TranscriptionConsentKind kind)
{
    const bool video = kind == TranscriptionConsentKind::videoUpload;
    appendIntakeNotice(video ? kVideoConsentNotice : kAudioConsentNotice);
    log().uploadConsentMissing(video ? "videoUpload" : "audioUpload");
}

} // namespace kestrova::app
