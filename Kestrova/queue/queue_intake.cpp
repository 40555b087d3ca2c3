// QueueIntake: the intake of a batch, the background folder scan and its delivery, and the
// confirmation of held batches.
#include "Kestrova/queue/queue_intake.h"

#include "Kestrova/kit/local_file_url.h"
#include "Kestrova/queue/intake_outcome.h"

#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrova::app {

namespace {

// Batches up to these sizes are taken at once; larger ones wait in a pending intake for
// confirmation. For example, six files for Transcribe go to confirmation, while six files for a
// preset are queued directly.
constexpr std::size_t kTranscriptionDirectLimit = 5;
constexpr std::size_t kDirectLimit = 500;

std::size_t directLimit(const std::optional<JobKind>& kind)
{
    return kind && kind->is<JobKind::Transcribe>() ? kTranscriptionDirectLimit : kDirectLimit;
}

// The scan thread waits here for its delivery on the GUI thread; a stop request (the model
// going away) releases it too.
struct DeliveryHandshake {
    std::mutex mutex;
    std::condition_variable_any delivered;
    bool done = false;

    // done is set under the lock before notifying, so a waiter that checks the predicate cannot
    // miss the delivery.
    void finish()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        delivered.notify_all();
    }
    // Returns once done is set or a stop is requested, whichever comes first.
    void wait(std::stop_token stop)
    {
        std::unique_lock lock(mutex);
        delivered.wait(lock, stop, [this] { return done; });
    }
};

} // namespace

QueueIntake::QueueIntake(QueueModel& model)
    : m_model(model)
{
}

QueueIntake::~QueueIntake() = default;

// Stops both the current scan and every retired one.
void QueueIntake::requestStop()
{
    m_intakeTask.requestStop();
    m_retiredScans.requestStop();
}

// A finished scan is left in place; a running one is asked to stop and handed to m_retiredScans,
// so a new scan can start at once.
void QueueIntake::retireScan()
{
    if (!m_intakeTask.finished()) {
        m_intakeTask.requestStop();
        m_retiredScans.adopt(std::move(m_intakeTask));
    }
}

void QueueIntake::shutdown()
{
    retireScan();
    // Bumping the generation makes any result still in flight fail the test in deliverFolderScan,
    // and setting the delivered generation to match leaves no scan outstanding.
    m_deliveredGeneration = ++m_intakeGeneration;
    setPendingIntake(std::nullopt);
}

bool QueueIntake::addFiles(const std::vector<QUrl>& urls, IntakeSource source, std::optional<ActionID> action,
                           std::optional<std::filesystem::path> destinationOverride)
{
    if (m_model.m_isShuttingDown || !m_model.m_tools)
        return false;
    if (action && action->is<ActionID::Transcribe>() && source != IntakeSource::window
        && source != IntakeSource::fileManagerHandoff) {
        // A transcription uploads the files: only the user at the window or an authenticated
        // handoff may ask for one.
        m_model.log().unauthenticatedTranscription();
        return false;
    }
    if (urls.size() > static_cast<std::size_t>(kIntakeEntryLimit)) {
        postIntakeNotice(IntakeOutcome{IntakeOutcome::TooManyEntries{}});
        return false;
    }
    // Resolved once per drop, before any file is looked at.
    const OutputDestination::Resolution destination = m_model.m_collaborators.destinationResolver(destinationOverride);
    const bool overridden = destinationOverride.has_value();
    if (action) {
        if (const auto* preset = std::get_if<ActionID::Preset>(&action->value);
            preset && m_model.m_collaborators.blockedHEVCPreset(preset->id)) {
            noteHEVCUnavailable();
            return false;
        }
    }
    const bool external = source == IntakeSource::openedFiles || source == IntakeSource::customURL;
    // Trim-editor and recording drops with no explicit action are staged, and FastCut never queues
    // directly from a drop.
    const bool stageOnly = source == IntakeSource::trimEditor || source == IntakeSource::recording;
    IntakeKind kind = intakeKind(action, external);
    if ((stageOnly && !external && !action) || (kind.kind && kind.kind->is<JobKind::FastCut>()))
        kind = {};

    std::vector<std::filesystem::path> folders;
    std::vector<IdentifiedFile> videos;
    std::vector<SkippedIntakeItem> skipped;
    for (const QUrl& url : urls) {
        // A URL that is not a local file is listed as skipped.
        const auto path = localFilePath(url);
        if (!path) {
            skipped.push_back({url.toDisplayString().toStdString(), IntakeSkipReason::notLocal});
            continue;
        }
        const IdentifiedPath identified = identifyIntakePath(*path);
        if (identified.kind == IntakePathKind::folder) {
            folders.push_back(identified.url);
        } else if (identified.kind == IntakePathKind::video) {
            // The video limit is checked while files are listed, and reaching it rejects the whole
            // drop with nothing taken.
            if (videos.size() >= static_cast<std::size_t>(kIntakeVideoLimit)) {
                postIntakeNotice(IntakeOutcome{IntakeOutcome::TooManyVideos{}});
                return false;
            }
            videos.push_back({identified.url, identified.id});
        } else {
            skipped.push_back({identified.url, intakeSkipReason(identified.url)});
        }
    }
    // Said once per drop, whatever becomes of the rest of it.
    if (!skipped.empty() && folders.empty())
        postIntakeNotice(IntakeOutcome{IntakeOutcome::Skipped{skipped}});

    if (!folders.empty()) {
        // A scan that is still outstanding is superseded; the notice names its folders before they
        // are replaced.
        if (m_intakeGeneration != m_deliveredGeneration && !m_intakeFolders.empty())
            postIntakeNotice(IntakeOutcome{IntakeOutcome::Superseded{m_intakeFolders}});
        std::vector<std::filesystem::path> directVideos;
        for (const auto& video : videos)
            directVideos.push_back(video.url);
        // Direct videos travel with the scan, so the video limit and the duplicate check cover
        // both.
        startFolderScan(std::move(folders), static_cast<std::int64_t>(urls.size()), std::move(directVideos),
                        std::move(kind), destination, overridden, std::move(skipped));
        return true;
    }

    if (videos.size() <= directLimit(kind.kind)) {
        if (!kind.kind)
            return stageWithoutAction(std::move(videos), destination, overridden, std::nullopt) > 0;
        // Every file already queued for this action: say so rather than do nothing visible.
        auto filtered = dropDuplicates(videos, queuedFileIDsForAction(kind.kind->actionID()));
        if (!videos.empty() && filtered.kept.empty()) {
            postIntakeNotice(IntakeOutcome{IntakeOutcome::Duplicates{filtered.skipped}});
            return false;
        }
        return enqueue(std::move(videos), *kind.kind, kind.trimLabel, destination, overridden) > 0;
    }

    // Batches over the direct limit check duplicates against the action's queued files when there
    // is an action, else against staged files.
    const auto known = kind.kind ? queuedFileIDsForAction(kind.kind->actionID()) : queuedFileIDs();
    auto filtered = dropDuplicates(videos, known);
    if (filtered.kept.empty()) {
        postIntakeNotice(IntakeOutcome{IntakeOutcome::Duplicates{filtered.skipped}});
        return false;
    }
    // A fresh id makes confirm and dismiss act only on this batch.
    setPendingIntake(PendingIntake{newQueueID(), std::move(filtered.kept), kind.kind, kind.trimLabel, destination,
                                   overridden, filtered.skipped});
    return true;
}

void QueueIntake::startFolderScan(std::vector<std::filesystem::path> folders, std::int64_t entryCount,
                                  std::vector<std::filesystem::path> directVideos, IntakeKind kind,
                                  OutputDestination::Resolution destination, bool destinationWasOverridden,
                                  std::vector<SkippedIntakeItem> skipped)
{
    retireScan();
    const std::int64_t generation = ++m_intakeGeneration;
    m_intakeFolders = folders;
    std::optional<QUuid> pendingID;
    // The id of the pending batch at start lets delivery tell whether the confirmation shown then
    // has since changed.
    if (m_pendingIntake)
        pendingID = m_pendingIntake->id;

    const QueueCollaborators& collaborators = m_model.m_collaborators;
    // The thread captures copies of the collaborators and a QPointer to the model, and reaches the
    // model only from the posted GUI-thread task.
    m_intakeTask = base::OwnedThread(
        [walker = collaborators.folderWalker, observer = collaborators.folderResultDeliveryObserver,
         executor = collaborators.mainExecutor, model = QPointer<QueueModel>(&m_model), folders = std::move(folders),
         entryCount, directVideos = std::move(directVideos), generation, kind = std::move(kind),
         destination = std::move(destination), destinationWasOverridden, pendingID,
         skipped = std::move(skipped)](std::stop_token stop) mutable {
            const auto directCount = static_cast<std::int64_t>(directVideos.size());
            auto walked = walker(folders, entryCount, directCount, stop);
            // Each branch below overwrites this initial cancelled value.
            FolderScanResult result = std::unexpected(FolderIntakeFailure::cancelled);
            if (!walked) {
                result = std::unexpected(walked.error());
            } else if (static_cast<std::int64_t>(walked->size()) > kIntakeVideoLimit - directCount) {
                result = std::unexpected(FolderIntakeFailure::videoLimit);
            } else {
                std::vector<IdentifiedFile> pairs;
                pairs.reserve(directVideos.size() + walked->size());
                for (auto* list : {&directVideos, &*walked}) {
                    for (auto& path : *list) {
                        // Files that cannot be stat'ed get no id.
                        auto status = statIntakeFile(path);
                        pairs.push_back({std::move(path), status ? std::optional(status->id) : std::nullopt});
                    }
                }
                result = std::move(pairs);
            }
            // A stopped scan delivers nothing and skips both observer calls.
            if (stop.stop_requested())
                return;
            observer(generation, FolderResultDeliveryEvent::beforeMainActor);
            auto handshake = std::make_shared<DeliveryHandshake>();
            executor->post([model, handshake, result = std::move(result), generation, kind = std::move(kind),
                            destination = std::move(destination), destinationWasOverridden, pendingID,
                            skipped = std::move(skipped)]() mutable {
                // A deleted model gets no delivery, but finish still runs so the scan thread is
                // released.
                if (model) {
                    // Told after the delivery, which clears older notices, and only when it counts.
                    QueueIntake& intake = model->intake();
                    // Checks the same shutdown and generation conditions that deliverFolderScan
                    // checks.
                    const bool current = !model->m_isShuttingDown && generation == intake.m_intakeGeneration;
                    intake.deliverFolderScan(std::move(result), generation, std::move(kind.kind),
                                             std::move(kind.trimLabel), std::move(destination),
                                             destinationWasOverridden, pendingID);
                    if (current && !skipped.empty())
                        intake.postIntakeNotice(IntakeOutcome{IntakeOutcome::Skipped{std::move(skipped)}});
                }
                handshake->finish();
            });
            // Blocks until the GUI task has run or a stop is requested.
            handshake->wait(stop);
            observer(generation, FolderResultDeliveryEvent::afterMainActor);
        });
}

void QueueIntake::deliverFolderScan(FolderScanResult result, std::int64_t generation, std::optional<JobKind> kind,
                                    std::optional<std::string> trimLabel, OutputDestination::Resolution destination,
                                    bool destinationWasOverridden, std::optional<QUuid> pendingIDAtStart)
{
    // Results from a superseded scan, or arriving during shutdown, are dropped silently.
    if (m_model.m_isShuttingDown || generation != m_intakeGeneration)
        return;
    // Marking the scan delivered keeps a later drop from reporting it as superseded.
    m_deliveredGeneration = generation;
    if (!result) {
        // A cancelled scan, or any other failure, posts nothing.
        if (result.error() == FolderIntakeFailure::videoLimit)
            postIntakeNotice(IntakeOutcome{IntakeOutcome::TooManyVideos{}});
        else if (result.error() == FolderIntakeFailure::entryLimit)
            postIntakeNotice(IntakeOutcome{IntakeOutcome::TooManyEntries{}});
        return;
    }
    const auto known = kind ? queuedFileIDsForAction(kind->actionID()) : queuedFileIDs();
    auto filtered = dropDuplicates(std::move(*result), known);
    if (filtered.kept.empty()) {
        // Nothing found gives NoVideosFound; everything already known gives Duplicates.
        if (filtered.skipped == 0)
            postIntakeNotice(IntakeOutcome{IntakeOutcome::NoVideosFound{true}});
        else
            postIntakeNotice(IntakeOutcome{IntakeOutcome::Duplicates{filtered.skipped}});
        return;
    }
    // The direct limit applies to the files left after duplicates are removed.
    if (filtered.kept.size() <= directLimit(kind)) {
        const std::int64_t added =
            kind ? enqueue(std::move(filtered.kept), *kind, trimLabel, destination, destinationWasOverridden)
                 : stageWithoutAction(std::move(filtered.kept), destination, destinationWasOverridden, std::nullopt);
        if (added > 0)
            setIntakeNotice(std::nullopt);
        return;
    }
    if (m_pendingIntake) {
        // A confirmation that appeared or changed after the scan started is not replaced: the
        // result is dropped with a notice.
        if (!pendingIDAtStart || m_pendingIntake->id != *pendingIDAtStart) {
            postIntakeNotice(IntakeOutcome{IntakeOutcome::ConfirmationChanged{}});
            return;
        }
        setIntakeNotice(std::nullopt);
        // The notice counts the files in the batch being replaced.
        postIntakeNotice(IntakeOutcome{
            IntakeOutcome::PendingReplaced{static_cast<std::int64_t>(m_pendingIntake->identified.size())}});
    } else {
        setIntakeNotice(std::nullopt);
    }
    setPendingIntake(PendingIntake{newQueueID(), std::move(filtered.kept), std::move(kind), std::move(trimLabel),
                                   std::move(destination), destinationWasOverridden, filtered.skipped});
}

void QueueIntake::setPendingIntake(std::optional<PendingIntake> batch)
{
    // Setting an equal value emits no signal.
    if (m_pendingIntake == batch)
        return;
    m_pendingIntake = std::move(batch);
    emit m_model.pendingIntakeChanged();
}

void QueueIntake::confirmPendingIntake(const QUuid& id)
{
    // Only the batch with this id can be confirmed.
    if (m_model.m_isShuttingDown || !m_pendingIntake || m_pendingIntake->id != id)
        return;
    // The batch is cleared before it is enqueued, so a second confirm with the same id does
    // nothing.
    PendingIntake batch = std::move(*m_pendingIntake);
    setPendingIntake(std::nullopt);
    const auto total = static_cast<std::int64_t>(batch.identified.size());
    if (!batch.kind) {
        stageWithoutAction(std::move(batch.identified), batch.destination, batch.destinationWasOverridden,
                           std::nullopt);
        return;
    }
    if (enqueue(std::move(batch.identified), *batch.kind, batch.trimLabel, batch.destination,
                batch.destinationWasOverridden)
        > 0)
        return;
    // When enqueue adds nothing and the policy refuses the preset, the HEVC notice from enqueue
    // stands; otherwise the whole batch is reported as duplicates.
    if (const auto* convert = std::get_if<JobKind::Convert>(&batch.kind->value);
        convert && !m_model.m_collaborators.encoderCapabilityPolicy().allows(convert->preset))
        return;
    if (const auto* join = std::get_if<JobKind::Join>(&batch.kind->value);
        join && !m_model.m_collaborators.encoderCapabilityPolicy().allows(join->preset))
        return;
    postIntakeNotice(IntakeOutcome{IntakeOutcome::Duplicates{total}});
}

void QueueIntake::dismissPendingIntake(const QUuid& id)
{
    // A stale id, or no pending batch, leaves everything as it is.
    if (m_pendingIntake && m_pendingIntake->id == id)
        setPendingIntake(std::nullopt);
}

} // namespace kestrova::app
