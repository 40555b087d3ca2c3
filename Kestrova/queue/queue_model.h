// The application's one queue: its items, the batch awaiting confirmation, the intake
// notice, the batch trim texts, the trim and Fast cut requests, and the collaborators
// through which it reaches the rest of the application.
#pragma once

#include "Kestrova/queue/intake_outcome.h"
#include "Kestrova/queue/job_kind.h"
#include "Kestrova/queue/owned_thread.h"
#include "Kestrova/queue/pending_intake.h"
#include "Kestrova/queue/queue_collaborators.h"
#include "Kestrova/queue/queue_item.h"
#include "Kestrova/queue/queue_log.h"
#include "Kestrova/queue/trim_review.h"
#include "converter_engine/conversion_options.h"
#include "converter_engine/job_callbacks.h"
#include "converter_engine/tools.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

class QUndoStack;

namespace kestrova::app {

// Where a batch came from. Only the window and an authenticated file-manager handoff may ask
// for a transcription, which uploads the files; files opened from outside and custom URLs
// never inherit the selected transcription or frame-export action.
enum class IntakeSource { window, trimEditor, openedFiles, fileManagerHandoff, customURL, recording };

struct IntakeKind {
    std::optional<JobKind> kind;
    std::optional<std::string> trimLabel;
};

using FolderScanResult = std::expected<std::vector<IdentifiedFile>, FolderIntakeFailure>;

// GUI thread only: every member is called there. Every published field has its own change
// signal, emitted after the field changed; a change of one item emits itemChanged for that
// item alone, while adding, removing or reordering items emits itemsChanged.
class QueueModel final : public QObject {
    Q_OBJECT

public:
    // Tools from the helpers folder and the standard collaborators.
    explicit QueueModel(QObject* parent = nullptr);
    QueueModel(std::optional<engine::Tools> tools, QueueCollaborators collaborators, QObject* parent = nullptr);
    ~QueueModel() override;

    // Published.
    const std::vector<QueueItem>& items() const { return m_items; }
    std::int64_t transcriptionRunsFinished() const { return m_transcriptionRunsFinished; }
    const std::optional<ActionID>& selectedActionID() const { return m_selectedActionID; }
    const std::string& trimStart() const { return m_trimStart; }
    const std::string& trimEnd() const { return m_trimEnd; }
    const std::optional<TrimEditorRequest>& trimEditorRequest() const { return m_trimEditorRequest; }
    const std::optional<FastCutReviewRequest>& fastCutReview() const { return m_fastCutReview; }
    const QSet<QUuid>& conversionRecoveryIDs() const { return m_conversionRecoveryIDs; }
    const std::optional<PendingIntake>& pendingIntake() const { return m_pendingIntake; }
    const std::optional<std::string>& intakeNotice() const { return m_intakeNotice; }

    void setItems(std::vector<QueueItem> items);
    void appendItems(std::vector<QueueItem> items);
    // Changes the first item with that id in place; false (and nothing emitted) when absent.
    // The change must keep the item's constant fields.
    bool updateItem(const QUuid& id, const std::function<void(QueueItem&)>& change);
    // The first item with that id, or null; valid until the items change.
    const QueueItem* item(const QUuid& id) const;

    void addTranscriptionRunFinished();
    void setSelectedActionID(std::optional<ActionID> action);
    void setTrimStart(std::string text);
    void setTrimEnd(std::string text);
    void setTrimEditorRequest(std::optional<TrimEditorRequest> request);
    void setFastCutReview(std::optional<FastCutReviewRequest> request);
    void setConversionRecoveryIDs(QSet<QUuid> ids);
    void setPendingIntake(std::optional<PendingIntake> batch);

    // Adds one line to the notice unless a line of it already says exactly that.
    void appendIntakeNotice(const std::string& line);
    // Removes the lines equal to `line`, keeping the others; no lines left means no notice.
    void clearIntakeNotice(const std::string& line);

    // Not published.
    const std::optional<engine::Tools>& tools() const { return m_tools; }
    bool isWorking() const { return m_isWorking; }
    bool isShuttingDown() const { return m_isShuttingDown; }
    std::int64_t intakeGeneration() const { return m_intakeGeneration; }
    std::int64_t deliveredGeneration() const { return m_deliveredGeneration; }
    const std::vector<std::filesystem::path>& intakeFolders() const { return m_intakeFolders; }
    QueueCollaborators& collaborators() { return m_collaborators; }
    const QueueCollaborators& collaborators() const { return m_collaborators; }

    // The batch trim fields read through the trim rules.
    bool isBatchTrimInverted() const;
    std::optional<engine::Trim> batchTrim() const;
    std::optional<std::string> batchTrimLabel() const;
    bool hasBatchTrimProblem() const;

    // Intake: the entry of every batch. True when a scan started, a batch is held for
    // confirmation or at least one item was added.
    bool addFiles(const std::vector<QUrl>& urls, IntakeSource source, std::optional<ActionID> action = std::nullopt,
                  std::optional<std::filesystem::path> destinationOverride = std::nullopt);
    // Takes a finished scan's result while its generation is the newest.
    void deliverFolderScan(FolderScanResult result, std::int64_t generation, std::optional<JobKind> kind,
                           std::optional<std::string> trimLabel, OutputDestination::Resolution destination,
                           bool destinationWasOverridden, std::optional<QUuid> pendingIDAtStart);
    void confirmPendingIntake(const QUuid& id);
    void dismissPendingIntake(const QUuid& id);

    // Action assignment and enqueueing.
    std::optional<JobKind> jobKind(const ActionID& action) const;
    IntakeKind intakeKind(const std::optional<ActionID>& action, bool external);
    std::int64_t enqueue(std::vector<IdentifiedFile> entries, const JobKind& kind, std::optional<std::string> trimLabel,
                         const OutputDestination::Resolution& destination, bool destinationWasOverridden);
    std::int64_t stageWithoutAction(std::vector<IdentifiedFile> entries,
                                    const OutputDestination::Resolution& destination, bool destinationWasOverridden,
                                    const std::optional<JobKind>& targetKind);
    void noteHEVCUnavailable();
    void noteNoUsableTranscriptionModel();
    std::unordered_set<IntakeFileID> queuedFileIDs() const;
    std::unordered_set<IntakeFileID> queuedFileIDsForAction(const ActionID& action) const;
    void postIntakeNotice(const IntakeOutcome& outcome);

    // Batch trim and staged items. With an undo stack, a change pushes one "Trim adjustment"
    // step; an unchanged pair changes and pushes nothing.
    void setBatchTrim(std::string start, std::string end, QUndoStack* undoStack);
    std::int64_t stagedCount() const;
    bool hasStagedClipLists() const;
    std::int64_t stagedOutputCount() const;
    bool hasStagedRecoveryItems() const;
    std::int64_t stagedRecoveryItemCount() const;
    bool hasFinishedItems() const;
    std::string trimAndConvertHelp() const;

    // Quitting: no scan result is delivered and no job starts any more; the pending batch, the
    // staged and the waiting items go, and the running job is cancelled.
    void shutdown();
    void cancelRunningWork();
    // Running or waiting items; staged and finished ones do not count.
    bool hasActiveWork() const;
    bool hasUnsavedTranscripts() const;

    // The scheduler: starts the first waiting item with a job on a thread of its own, unless a
    // job runs, the queue is shutting down, or a transcription before it still prepares its
    // input. Its continuations come back through the main executor.
    void startNext();

    // What a finished run measured: the source's and the output's byte counts.
    struct JobSizes {
        std::optional<std::int64_t> source;
        std::optional<std::int64_t> output;
    };
    // Records how a run ended, logs, notifies, keeps engine failures, then starts the next job.
    void finishJob(const QUuid& id, QueueItem::State state, std::optional<JobSizes> sizes);

    // Convert: gives every staged item the selected action and builds its job; with recovery
    // items staged and a video preset selected, only those.
    void convertStaged();
    // False, with the notice replaced, when staged clip lists meet an action other than a
    // conversion preset (Fast cut judges clip lists itself).
    bool checkClipListsHavePreset();

    // Trim edits and Fast cut. GUI thread; nothing here waits or starts media work.
    bool applyTrimEdit(const QUuid& id, std::optional<engine::Trim> trim, std::optional<double> durationSeconds,
                       std::optional<std::vector<engine::ClipSelection>> clips, ClipExportMode mode);
    FastCutReviewRequest makeFastCutReviewRequest() const;
    bool approveFastCutReview(const std::map<QUuid, engine::FastCut::Plan>& plans,
                              const FastCutReviewRequest& approved);
    // Replaces a staged or failed item by a staged recovery item keeping its trim. False when
    // refused: a missing item, another state, or a transcript that would be lost.
    bool keepTrimForConversion(const QUuid& id, std::optional<engine::Trim> trim);

    // Held transcripts and removal.
    void saveTranscript(const QUuid& id, const std::filesystem::path& folder);
    void exportTranscript(const QUuid& id, TranscriptFormat format, const std::filesystem::path& folder);
    void discardTranscript(const QUuid& id, bool confirmed);
    // A running item is cancelled and stays until its job reports; a waiting or staged one goes.
    void removeItem(const QUuid& id);
    // Removes finished items that hold no unsaved transcript and are not being saved.
    void clearFinished();

    // Handlers of a running job's reports (GUI thread); an id no longer queued changes nothing.
    void applyProgress(const QUuid& id, std::optional<double> progress);
    void recordSourceProbe(const QUuid& id, std::optional<double> sourceDuration,
                           std::optional<double> expectedOutputDuration, bool hdr);
    void appendWarningNote(const QUuid& id, const std::string& text);
    void applyJobPhase(const QUuid& id, engine::JobPhase phase);
    void applyOutputDuration(const QUuid& id, std::optional<double> duration);
    void keepUnsavedTranscript(const QUuid& id, const CompletedTranscriptSaveFailure& failure);
    void checkTranscriptionSetup(const TranscriptionError& error);
    void noteMissingTranscriptionKey();
    void noteMissingUploadConsent(TranscriptionConsentKind kind);

    // `items` with each item whose id has an entry replaced in place by that entry's items
    // (an empty entry removes it); entries for other ids have no effect. Pure.
    static std::vector<QueueItem> expandItems(std::vector<QueueItem> items,
                                              QHash<QUuid, std::vector<QueueItem>> replacements);
    // The same on the model's items; emits itemsChanged once.
    void expandItems(QHash<QUuid, std::vector<QueueItem>> replacements);

signals:
    // Waiting items with jobs were added: the scheduler starts the next job.
    void jobsReady();
    void itemsChanged();
    void itemChanged(const QUuid& id);
    void transcriptionRunsFinishedChanged();
    void selectedActionIDChanged();
    void trimStartChanged();
    void trimEndChanged();
    void trimEditorRequestChanged();
    void fastCutReviewChanged();
    void conversionRecoveryIDsChanged();
    void pendingIntakeChanged();
    void intakeNoticeChanged();

private:
    struct RunLink;

    // Runs `body` on a new thread the model owns and joins when it goes.
    void launchJob(std::function<void()> body);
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
    void prepareTranscriptionInput(const QUuid& id, const std::shared_ptr<TranscriptionJob>& job);
    void inputPrepared(const QUuid& id, const std::shared_ptr<TranscriptionJob>& job,
                       const TranscriptionInputBinding& binding);
    void completeRun(std::uint64_t generation, const QUuid& id, QueueItem::State state,
                     std::optional<JobSizes> sizes);
    void recordTrimEvent(TrimDiagnosticsOperation operation, TrimDiagnosticsOutcome outcome, const QUuid& id,
                         std::int64_t count, std::optional<engine::JobFailure> error = std::nullopt) const;
    QueueItem* mutableItem(const QUuid& id);
    void stopJobThreads();

    void setIntakeNotice(std::optional<std::string> notice);
    QueueLog log() const { return QueueLog(m_collaborators.logRouter); }
    void startFolderScan(std::vector<std::filesystem::path> folders, std::int64_t entryCount,
                         std::vector<std::filesystem::path> directVideos, IntakeKind kind,
                         OutputDestination::Resolution destination, bool destinationWasOverridden,
                         std::vector<SkippedIntakeItem> skipped);

    std::vector<QueueItem> m_items;
    std::int64_t m_transcriptionRunsFinished = 0;
    std::optional<ActionID> m_selectedActionID;
    std::string m_trimStart;
    std::string m_trimEnd;
    std::optional<TrimEditorRequest> m_trimEditorRequest;
    std::optional<FastCutReviewRequest> m_fastCutReview;
    QSet<QUuid> m_conversionRecoveryIDs;
    const std::optional<engine::Tools> m_tools;
    bool m_isWorking = false;
    QueueCollaborators m_collaborators;
    std::optional<PendingIntake> m_pendingIntake;
    std::optional<std::string> m_intakeNotice;
    bool m_isShuttingDown = false;
    std::int64_t m_intakeGeneration = 0;
    std::int64_t m_deliveredGeneration = 0;
    std::vector<std::filesystem::path> m_intakeFolders;
    OwnedThread m_intakeTask;
    OwnedThreads m_retiredScans; // cancelled, finishing on their own
    std::uint64_t m_runGeneration = 0;
    std::uint64_t m_activeRun = 0; // the generation of the run in progress; 0: none
    OwnedThreads m_jobThreads;
};

} // namespace kestrova::app
