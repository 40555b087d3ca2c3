// The way files come into the queue: the drop or open that starts a batch, the background
// folder scan and its delivery, the batch held for confirmation, enqueueing with or without an
// action, and the notice that says what became of a batch.
#pragma once

#include "Kestrova/queue/intake_outcome.h"
#include "Kestrova/queue/job_kind.h"
#include "Kestrova/queue/pending_intake.h"
#include "Kestrova/queue/queue_model.h"
#include "kestrova_base/threads/owned_thread.h"

#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace kestrova::app {

struct IntakeKind {
    std::optional<JobKind> kind;
    std::optional<std::string> trimLabel;
};

using FolderScanResult = std::expected<std::vector<IdentifiedFile>, FolderIntakeFailure>;

// Owned by its QueueModel and adding to the model's items. GUI thread only; a folder scan runs
// on a thread of its own and delivers through the main executor while its generation is the
// newest.
class QueueIntake {
public:
    explicit QueueIntake(QueueModel& model);
    QueueIntake(const QueueIntake&) = delete;
    QueueIntake& operator=(const QueueIntake&) = delete;
    ~QueueIntake();

    const std::optional<PendingIntake>& pendingIntake() const { return m_pendingIntake; }
    const std::optional<std::string>& intakeNotice() const { return m_intakeNotice; }
    std::int64_t intakeGeneration() const { return m_intakeGeneration; }
    std::int64_t deliveredGeneration() const { return m_deliveredGeneration; }
    const std::vector<std::filesystem::path>& intakeFolders() const { return m_intakeFolders; }

    // The entry of every batch. True when a scan started, a batch is held for confirmation or
    // at least one item was added.
    bool addFiles(const std::vector<QUrl>& urls, IntakeSource source, std::optional<ActionID> action,
                  std::optional<std::filesystem::path> destinationOverride);
    // Takes a finished scan's result while its generation is the newest.
    void deliverFolderScan(FolderScanResult result, std::int64_t generation, std::optional<JobKind> kind,
                           std::optional<std::string> trimLabel, OutputDestination::Resolution destination,
                           bool destinationWasOverridden, std::optional<QUuid> pendingIDAtStart);
    void setPendingIntake(std::optional<PendingIntake> batch);
    void confirmPendingIntake(const QUuid& id);
    void dismissPendingIntake(const QUuid& id);

    // The job kind a batch gets: the explicit action's, else the selected one's with the batch
    // trim; files opened from outside never take a transcription or frame export this way.
    IntakeKind intakeKind(const std::optional<ActionID>& action, bool external);
    // Adds one waiting item per file not already queued with that action; the count added.
    std::int64_t enqueue(std::vector<IdentifiedFile> entries, const JobKind& kind, std::optional<std::string> trimLabel,
                         const OutputDestination::Resolution& destination, bool destinationWasOverridden);
    // Adds staged items awaiting an action; the count added.
    std::int64_t stageWithoutAction(std::vector<IdentifiedFile> entries,
                                    const OutputDestination::Resolution& destination, bool destinationWasOverridden,
                                    const std::optional<JobKind>& targetKind);
    // The files of staged items, and of the running or waiting items with that action.
    std::unordered_set<IntakeFileID> queuedFileIDs() const;
    std::unordered_set<IntakeFileID> queuedFileIDsForAction(const ActionID& action) const;

    // The notice: replaced, one line added unless a line already says exactly that, or the
    // lines equal to `line` removed (no lines left means no notice).
    void setIntakeNotice(std::optional<std::string> notice);
    void appendIntakeNotice(const std::string& line);
    void clearIntakeNotice(const std::string& line);
    // Logs the outcome and adds its line to the notice, if it has one.
    void postIntakeNotice(const IntakeOutcome& outcome);
    void noteHEVCUnavailable();
    void noteNoUsableTranscriptionModel();
    void noteMissingTranscriptionKey();
    void noteMissingUploadConsent(TranscriptionConsentKind kind);

    // Quitting: no scan result is delivered any more and the pending batch goes.
    void shutdown();
    // Asks every scan to stop, so that none waits on a delivery the GUI thread can no longer run.
    void requestStop();

private:
    void startFolderScan(std::vector<std::filesystem::path> folders, std::int64_t entryCount,
                         std::vector<std::filesystem::path> directVideos, IntakeKind kind,
                         OutputDestination::Resolution destination, bool destinationWasOverridden,
                         std::vector<SkippedIntakeItem> skipped);
    // Moves the running scan, told to stop, to the retired ones.
    void retireScan();

    QueueModel& m_model;
    std::optional<PendingIntake> m_pendingIntake;
    std::optional<std::string> m_intakeNotice;
    std::int64_t m_intakeGeneration = 0;
    std::int64_t m_deliveredGeneration = 0;
    std::vector<std::filesystem::path> m_intakeFolders;
    base::OwnedThread m_intakeTask;
    base::OwnedThreads m_retiredScans; // cancelled, finishing on their own
};

} // namespace kestrova::app
