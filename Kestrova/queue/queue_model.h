// The application's one queue: its items, the batch awaiting confirmation, the intake
// notice, the batch trim texts, the trim and Fast cut requests, and the collaborators
// through which it reaches the rest of the application. How files come in (QueueIntake) and
// how jobs run (QueueRuns) live in classes of their own that the model holds.
#pragma once

#include "Kestrova/queue/job_kind.h"
#include "Kestrova/queue/pending_intake.h"
#include "Kestrova/queue/queue_collaborators.h"
#include "Kestrova/queue/queue_item.h"
#include "Kestrova/queue/queue_log.h"
#include "Kestrova/queue/trim_review.h"
#include "converter_engine/conversion_options.h"
#include "converter_engine/tools.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QUndoStack;

namespace kestrova::app {

class QueueIntake;
class QueueRuns;

// Where a batch came from. Only the window and an authenticated file-manager handoff may ask
// for a transcription, which uploads the files; files opened from outside and custom URLs
// never inherit the selected transcription or frame-export action.
enum class IntakeSource { window, trimEditor, openedFiles, fileManagerHandoff, customURL, recording };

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
    const std::optional<ActionID>& selectedActionID() const { return m_selectedActionID; }
    const std::string& trimStart() const { return m_trimStart; }
    const std::string& trimEnd() const { return m_trimEnd; }
    const std::optional<TrimEditorRequest>& trimEditorRequest() const { return m_trimEditorRequest; }
    const std::optional<FastCutReviewRequest>& fastCutReview() const { return m_fastCutReview; }
    const std::optional<PendingIntake>& pendingIntake() const;
    const std::optional<std::string>& intakeNotice() const;

    // The first item with that id, or null; valid until the items change.
    const QueueItem* item(const QUuid& id) const;
    // Changes with every change of the item except a running progress moving from one known
    // value to another, so a view can tell such a report from a change of the row's shape.
    // 0 for an id not queued.
    std::uint64_t itemRevision(const QUuid& id) const;

    void setSelectedActionID(std::optional<ActionID> action);
    void setTrimStart(std::string text);
    void setTrimEnd(std::string text);
    void setTrimEditorRequest(std::optional<TrimEditorRequest> request);
    void setFastCutReview(std::optional<FastCutReviewRequest> request);

    // Adds one line to the notice unless a line of it already says exactly that.
    void appendIntakeNotice(const std::string& line);
    // Removes the lines equal to `line`, keeping the others; no lines left means no notice.
    void clearIntakeNotice(const std::string& line);

    // Not published.
    const std::optional<engine::Tools>& tools() const { return m_tools; }

    // The batch trim fields read through the trim rules.
    bool isBatchTrimInverted() const;
    std::optional<engine::Trim> batchTrim() const;
    std::optional<std::string> batchTrimLabel() const;

    // The entry of every batch; see QueueIntake. True when a scan started, a batch is held for
    // confirmation or at least one item was added.
    bool addFiles(const std::vector<QUrl>& urls, IntakeSource source, std::optional<ActionID> action = std::nullopt,
                  std::optional<std::filesystem::path> destinationOverride = std::nullopt);
    void confirmPendingIntake(const QUuid& id);
    void dismissPendingIntake(const QUuid& id);
    // Notices about a transcription set-up that stops a batch; each also logs one line.
    void noteNoUsableTranscriptionModel();
    void noteMissingTranscriptionKey();
    void noteMissingUploadConsent(TranscriptionConsentKind kind);

    // The job an action makes, or none when it cannot be resolved (an unknown preset, no
    // transcription model).
    std::optional<JobKind> jobKind(const ActionID& action) const;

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
    // Running or waiting items; staged and finished ones do not count.
    bool hasActiveWork() const;
    bool hasUnsavedTranscripts() const;

    // What a finished run measured: the source's and the output's byte counts.
    struct JobSizes {
        std::optional<std::int64_t> source;
        std::optional<std::int64_t> output;
    };

    // Convert: gives every staged item the selected action and builds its job; with recovery
    // items staged and a video preset selected, only those.
    void convertStaged();
    // False, with the notice replaced, when staged clip lists meet an action other than a
    // conversion preset (Fast cut judges clip lists itself).
    bool checkClipListsHavePreset();

    // Trim edits and Fast cut. GUI thread; nothing here waits or starts media work.
    bool applyTrimEdit(const QUuid& id, std::optional<engine::Trim> trim, std::optional<double> durationSeconds,
                       std::optional<std::vector<engine::ClipSelection>> clips, ClipExportMode mode);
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
    friend class QueueIntake;
    friend class QueueRuns;
    // Tests set items and reach the intake and the runs directly (tests/Kestrova/queue/).
    friend class QueueModelTestPeer;

    // Whether the batch trim fields hold what the trim rules refuse; a Fast cut review notes it.
    bool hasBatchTrimProblem() const;
    std::int64_t transcriptionRunsFinished() const { return m_transcriptionRunsFinished; }
    const QSet<QUuid>& conversionRecoveryIDs() const { return m_conversionRecoveryIDs; }
    void setItems(std::vector<QueueItem> items);
    void appendItems(std::vector<QueueItem> items);
    // Changes the first item with that id in place; false (and nothing emitted) when absent.
    // The change must keep the item's constant fields.
    bool updateItem(const QUuid& id, const std::function<void(QueueItem&)>& change);
    // A running item's progress report; false (nothing emitted) when the item is absent, not
    // running or already there.
    bool setRunningProgress(const QUuid& id, std::optional<double> progress);
    void addTranscriptionRunFinished();
    void setConversionRecoveryIDs(QSet<QUuid> ids);
    bool isShuttingDown() const { return m_isShuttingDown; }
    QueueCollaborators& collaborators() { return m_collaborators; }
    const QueueCollaborators& collaborators() const { return m_collaborators; }

    // How files come in: batches, folder scans, the pending batch, enqueueing and the notice.
    QueueIntake& intake() { return *m_intake; }
    // The scheduler and the runs of the jobs.
    QueueRuns& runs() { return *m_runs; }
    // Starts the next waiting job unless one runs; see QueueRuns.
    void startNext();
    // Records how a run ended and starts the next job; see QueueRuns.
    void finishJob(const QUuid& id, QueueItem::State state, std::optional<JobSizes> sizes);

    // `items` with each item whose id has an entry replaced in place by that entry's items
    // (an empty entry removes it); entries for other ids have no effect. Pure.
    static std::vector<QueueItem> expandItems(std::vector<QueueItem> items,
                                              QHash<QUuid, std::vector<QueueItem>> replacements);
    // The same on the model's items; emits itemsChanged once.
    void expandItems(QHash<QUuid, std::vector<QueueItem>> replacements);

    // The waiting and staged items go; running jobs are told to stop and report later.
    void cancelRunningWork();
    // The staged items a Fast cut would take, for the review sheet.
    FastCutReviewRequest makeFastCutReviewRequest() const;

    void recordTrimEvent(TrimDiagnosticsOperation operation, TrimDiagnosticsOutcome outcome, const QUuid& id,
                         std::int64_t count, std::optional<engine::JobFailure> error = std::nullopt) const;
    // Changing an item in place goes through these two (or updateItem), which keep its
    // revision and the counts in step; items that come, go, move or change their id are
    // followed by reindexItems.
    QueueItem* mutableItem(const QUuid& id);
    QueueItem& mutableItemAt(std::size_t row);
    void reindexItems();
    std::optional<std::size_t> rowOf(const QUuid& id) const;
    // Brings the counts up to date with the items changed in place since.
    void settleCounts() const;
    // A row's facts taken afresh and added to the counts (the row was not counted before).
    void countNewRow(std::size_t row);
    QueueLog log() const { return QueueLog(m_collaborators.logRouter); }

    std::vector<QueueItem> m_items;
    // In step with m_items: the first row of each id, and what each row adds to the counts.
    // A progress report touches neither, so it costs the same with ten items or ten thousand.
    QHash<QUuid, std::size_t> m_rows;
    struct RowFacts {
        std::uint64_t revision = 0;
        bool staged = false;
        bool finished = false;
        bool touched = false; // changed in place since the counts were settled
    };
    mutable std::vector<RowFacts> m_facts;
    mutable std::vector<std::size_t> m_touched;
    mutable std::int64_t m_stagedCount = 0;
    mutable std::int64_t m_finishedCount = 0;
    std::uint64_t m_lastRevision = 0;
    std::int64_t m_transcriptionRunsFinished = 0;
    std::optional<ActionID> m_selectedActionID;
    std::string m_trimStart;
    std::string m_trimEnd;
    std::optional<TrimEditorRequest> m_trimEditorRequest;
    std::optional<FastCutReviewRequest> m_fastCutReview;
    QSet<QUuid> m_conversionRecoveryIDs;
    const std::optional<engine::Tools> m_tools;
    QueueCollaborators m_collaborators;
    bool m_isShuttingDown = false;
    std::unique_ptr<QueueIntake> m_intake;
    std::unique_ptr<QueueRuns> m_runs; // last: its job threads are joined before the rest goes
};

} // namespace kestrova::app
