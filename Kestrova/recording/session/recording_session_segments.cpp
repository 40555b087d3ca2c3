// The start of one segment with the take created around the first, the capture's
// interruption callback, and the end of a take that cannot go on. GUI thread only; the disk
// and the capture are used on the session's threads.
#include "Kestrova/recording/recording_session.h"

#include "Kestrova/recording/recording_session_texts.h"
#include "Kestrova/recording/storage/destination_check.h"
#include "Kestrova/recording/storage/take_folders.h"
#include "Kestrova/recording/takes/segment_names.h"

#include "kestrova_base/files/random_id.h"
#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>

#include <unistd.h>

#include <chrono>
#include <ctime>

namespace kestrova::app {

namespace {

// Minimum free space, in bytes, that segmentVerdict requires on a volume. Below it, a segment
// refuses to start with lowDiskSpace, even when the volume is the expected one.
constexpr std::int64_t kSegmentsMinimumFreeBytes = 67'108'864;

// Wraps a bare error code as the unexpected branch of a segment result. The optional is engaged,
// so callers read it as a real failure and not as the empty-error cancellation that
// checkGeneration produces.
[[nodiscard]] std::expected<bool, std::optional<RecordingFailure>> failure(RecordingError::Code code)
{
    return std::unexpected(std::optional<RecordingFailure>(RecordingError::of(code)));
}

// Does the same for a failure that is already built, such as a system error from a folder or lease
// call. The failure is moved into the result unchanged.
[[nodiscard]] std::expected<bool, std::optional<RecordingFailure>> failure(RecordingFailure failure)
{
    return std::unexpected(std::optional<RecordingFailure>(std::move(failure)));
}

// A storage answer judged before a segment starts; nullopt lets it start.
std::optional<RecordingError::Code> segmentVerdict(const RecordingStorageStatus& status,
                                                   const std::optional<std::uint64_t>& recordedVolume)
{
    // The checks run in a fixed order: unavailable, then any answer that is not an available one,
    // then a volume change, then free space. An unavailable destination is therefore never
    // reported as low on space.
    if (status.isUnavailable())
        return RecordingError::Code::destinationUnavailable;
    const auto* available = status.ifAvailable();
    if (!available)
        return RecordingError::Code::destinationCheckFailed;
    // Once a volume has been remembered for this take, a destination that now answers from another
    // volume is refused as unavailable. With no remembered volume, as on the first segment, any
    // volume passes.
    if (recordedVolume && *recordedVolume != available->volumeID)
        return RecordingError::Code::destinationUnavailable;
    if (available->bytes < kSegmentsMinimumFreeBytes)
        return RecordingError::Code::lowDiskSpace;
    return std::nullopt;
}

// "2026-12-11T171530" in UTC.
std::string takeTimestamp(std::chrono::system_clock::time_point now)
{
    // to_time_t drops the sub-second part, and gmtime_r gives the broken-down UTC time without
    // shared static state. This matters because makeTake runs on a worker.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32] = {};
    // The format has no colons, so the result is usable in a file name. A four-digit year gives 17
    // characters, well inside the zero-filled 32-byte buffer.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H%M%S", &utc);
    return text;
}

// Blocking: checks the destination, makes the take folder and its first take.json.
[[nodiscard]] recording_folders::Result<RecordingFiles> makeTake(const RecordingPreferences& snapshot,
                                                    const std::filesystem::path& destination,
                                                    const std::filesystem::path& root)
{
    // The time is read once, before any blocking step, and the same instant is used for the file
    // name below.
    const auto now = std::chrono::system_clock::now();
    // Only 30 or 60 frames per second are accepted. Any other rate refuses the take before the
    // disk is touched.
    if (snapshot.framesPerSecond != 30 && snapshot.framesPerSecond != 60)
        return recording_folders::recordingFailure(RecordingError::Code::incompatibleSegments);
    std::error_code error;
    // The error_code overload does not throw. An error and a path that is not a directory are both
    // treated as an unavailable destination.
    if (!std::filesystem::is_directory(destination, error))
        return recording_folders::recordingFailure(RecordingError::Code::destinationUnavailable);
    // The result supplies both the folder that will hold the final movie and the identity stored
    // on the take as destinationIdentity.
    auto checked = recording_folders::makeCheckFolder(destination);
    if (!checked)
        return std::unexpected(checked.error());
    // The first 8 characters of a random UUID give a short suffix, so two takes started in the
    // same second get different names.
    const std::string suffix = base::makeUuidV4().substr(0, 8);
    auto folder = recording_folders::makeTakeFolder(root);
    if (!folder)
        return std::unexpected(folder.error());

    RecordingFiles take;
    take.directory = *folder;
    // The final movie path is the prefix, the timestamp, a space, the random suffix and ".mp4",
    // inside the checked folder rather than the take folder.
    take.destination = checked->folder / (std::string(kRecordingFilePrefix) + takeTimestamp(now) + " " + suffix + ".mp4");
    take.framesPerSecond = snapshot.framesPerSecond;
    // One track is expected for system audio and one for a chosen microphone. For example, both on
    // gives 2 and neither gives 0.
    take.expectedAudioTrackCount = (snapshot.systemAudio ? 1 : 0) + (snapshot.microphoneID ? 1 : 0);
    take.isPrivate = true;
    take.destinationIdentity = checked->identity;
    // The manifest starts with zero started segments. recordStartedSegment rewrites it with the
    // new count after each capture starts.
    take.startedSegments = 0;
    if (auto written = take.writeManifest(0); !written) {
        // Holds nothing else yet; a folder that is not empty stays.
        ::rmdir(folder->c_str());
        return std::unexpected(written.error());
    }
    return take;
}

// Blocking: whether a take that never started a segment is only its take.json.
bool isEmptyTake(const RecordingFiles& take)
{
    // The manifest is re-read from disk rather than trusting the in-memory take. It must open,
    // show no started segment and name the same destination, or the folder is not treated as this
    // empty take.
    auto stored = RecordingFiles::open(take.directory);
    if (!stored || stored->startedSegments != 0 || stored->destination != take.destination)
        return false;
    std::error_code error;
    std::vector<std::string> names;
    // Listing stops at the first error. In that case the error check below makes the take count as
    // not empty.
    for (std::filesystem::directory_iterator it(take.directory, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    // The take is empty only when the single entry is the manifest. Any other file, such as a
    // segment, or a listing error returns false.
    return !error && names == std::vector<std::string>{std::string(recording_folders::kManifestName)};
}

// Blocking: removes a take that never started a segment and holds only its take.json, under
// its lease; false when anything of it stays (another owner, another entry, a failed removal).
bool removeEmptyTake(const RecordingFiles& take)
{
    // The lease is taken before the emptiness check, so the check and the removal happen under the
    // same lease. If the lease cannot be had, nothing is removed.
    auto lease = recording_folders::acquireLease(take.directory);
    if (!lease || !isEmptyTake(take))
        return false;
    const std::string manifest(recording_folders::kManifestName);
    // The manifest is examined through the lease's descriptor without following links. Its
    // identity is handed to removeTakeFiles as the one file it may remove.
    auto status = base::statAt((*lease)->descriptor(), manifest, AT_SYMLINK_NOFOLLOW);
    if (!status)
        return false;
    recording_folders::removeTakeFiles(take.directory, **lease,
                                        {{manifest, recording_folders::Identity::of(*status)}});
    // Success is judged by examining the folder path again. Only ENOENT proves the folder is gone;
    // a folder still present or any other error returns false.
    auto gone = base::statAt(AT_FDCWD, take.directory.string(), AT_SYMLINK_NOFOLLOW);
    return !gone && gone.error().code == ENOENT;
}

} // namespace

// An explicit destination in the preferences wins. An empty path falls back to the default
// recordings folder from the session's effects.
std::filesystem::path RecordingSession::destinationFolder(const RecordingPreferences& snapshot) const
{
    if (!snapshot.destinationPath.empty())
        return snapshot.destinationPath;
    return m_effects.defaultRecordingsFolder;
}

// There are three outcomes. unexpected(nullopt) means the task was cancelled or a newer session
// replaced this one, and callers end silently. false means Stop was asked for before a capture
// ran. nullopt means go on. Cancellation is tested first, so a replaced session never reports
// false.
std::optional<RecordingSession::SegmentResult> RecordingSession::checkGeneration(const TaskRef& task,
                                                                                 std::uint64_t generation) const
{
    if ((task && task->cancelled) || generation != m_sessionID)
        return SegmentResult(std::unexpected(std::nullopt));
    if (m_stopRequested)
        return SegmentResult(false);
    return std::nullopt;
}

void RecordingSession::beginSegment(const RecordingPreferences& snapshot, TaskRef task, SegmentDone done)
{
    // Without a target there is nothing to capture. The start fails before any disk work.
    if (!m_state.target) {
        done(failure(RecordingError::Code::sourceUnavailable));
        return;
    }
    // The generation is captured now, so each later continuation can tell whether a newer start or
    // a reset replaced this one.
    const std::uint64_t generation = m_sessionID;
    // The storage check is asked to create the folder only when no take exists yet and the default
    // folder is in use.
    const bool create = !m_files && snapshot.destinationPath.empty();
    storageCheck(destinationFolder(snapshot), create,
                 [this, snapshot, task, generation, done](RecordingStorageStatus status) {
                     if (auto ended = checkGeneration(task, generation))
                         return done(*ended);
                     // The destination is judged against the volume remembered from this take's
                     // earlier segments, held separately from the take folder's volume.
                     if (auto verdict = segmentVerdict(status, m_destinationVolumeID))
                         return done(failure(*verdict));
                     // The destination volume is remembered only after a passing verdict, so later
                     // segments must stay on it.
                     m_destinationVolumeID = status.ifAvailable()->volumeID;
                     // A missing availability callback counts the same as the chosen microphone
                     // being gone.
                     if (snapshot.microphoneID
                         && (!m_effects.microphoneAvailable || !m_effects.microphoneAvailable(*snapshot.microphoneID)))
                         return done(failure(RecordingError::Code::missingMicrophone));
                     // A take already exists when resuming, so only the take folder is checked
                     // before the capture.
                     if (m_files)
                         return checkTakeFolder(snapshot, task, generation, done);
                     // The first segment of a take creates the take first. Its failure ends the
                     // segment without touching a capture.
                     beginTake(snapshot, [this, snapshot, task, generation, done](Result<void> made) {
                         if (!made)
                             return done(failure(made.error()));
                         checkTakeFolder(snapshot, task, generation, done);
                     });
                 });
}

void RecordingSession::beginTake(const RecordingPreferences& snapshot, std::function<void(Result<void>)> done)
{
    const std::uint64_t generation = m_sessionID;
    offMain<Result<RecordingFiles>>(
        [snapshot, destination = destinationFolder(snapshot), root = m_effects.recordingRoot] {
            return makeTake(snapshot, destination, root);
        },
        [this, generation, done](Result<RecordingFiles> made) {
            if (!made)
                return done(std::unexpected(made.error()));
            // NOTE: a superseded take's folder is left as it is; the next launch finds it.
            if (generation != m_sessionID)
                return done(std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::sourceUnavailable))));
            // The new take becomes current and is listed as the recovery directory and as
            // unfinished. A take that is never saved can then be found again.
            m_files = *made;
            assign(&RecordingSessionState::recoveryDirectory, std::optional(made->directory));
            rememberUnfinishedTake(made->directory);
            done({});
        });
}

void RecordingSession::checkTakeFolder(const RecordingPreferences& snapshot, TaskRef task, std::uint64_t generation,
                                       SegmentDone done)
{
    if (!m_files)
        return done(failure(RecordingError::Code::sourceUnavailable));
    // This second check is on the take folder itself, which may sit on another volume than the
    // destination. Its volume is tracked in m_storageVolumeID.
    storageCheck(m_files->directory, false, [this, snapshot, task, generation, done](RecordingStorageStatus status) {
        if (auto ended = checkGeneration(task, generation))
            return done(*ended);
        // A refusal here goes through dropEmptyTake. A take folder made for this very segment that
        // holds only its manifest is then removed rather than left behind.
        if (auto verdict = segmentVerdict(status, m_storageVolumeID))
            return dropEmptyTake(RecordingError::of(*verdict), done);
        m_storageVolumeID = status.ifAvailable()->volumeID;
        // The lease is taken once per take, and a held lease skips straight to the capture. With
        // no take, createCapture fails with sourceUnavailable.
        if (m_captureOwnership || !m_files)
            return createCapture(snapshot, done);
        offMain<Result<recording_folders::LeaseRef>>(
            [folder = m_files->directory] { return recording_folders::acquireLease(folder); },
            [this, snapshot, done](Result<recording_folders::LeaseRef> lease) {
                if (!lease)
                    return done(failure(lease.error()));
                // The lease stays on the session for the rest of the take. saveStopped and
                // trashDiscarded hand it on to the join and to the move to the Trash.
                m_captureOwnership = *lease;
                createCapture(snapshot, done);
            });
    });
}

void RecordingSession::createCapture(const RecordingPreferences& snapshot, SegmentDone done)
{
    if (!m_files || !m_state.target)
        return done(failure(RecordingError::Code::sourceUnavailable));
    // The segment name uses m_segmentIndex before bindCapture advances it, so the first segment of
    // a take is named from index 0.
    RecordingCaptureRequest request{
        .target = *m_state.target,
        .preferences = snapshot,
        .url = m_files->directory / segmentName(m_segmentIndex),
        .excludedWindowIDs = m_excludedWindowIDs ? m_excludedWindowIDs() : std::set<std::uint32_t>{},
        .outputSize = m_state.outputSize,
    };
    using Made = Result<std::shared_ptr<RecordingCaptureControlling>>;
    offMain<Made>(
        [factory = m_effects.captureFactory, request] {
            // A missing factory is reported from the worker as sourceUnavailable, the same as a
            // source that went away.
            if (!factory)
                return Made(std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::sourceUnavailable))));
            return factory(request);
        },
        [this, snapshot, done](Made made) {
            if (!made)
                return captureCreationFailed(made.error(), done);
            std::shared_ptr<RecordingCaptureControlling> capture = *made;
            // The capture is bound before it starts, so the interruption callback and m_capture
            // are in place from its first moment. The segment index advances even if the start
            // then fails.
            bindCapture(capture, snapshot);
            offMain<Result<void>>([capture] { return capture->start(); },
                                  [this, done](Result<void> started) {
                                      // The capture stays bound; the caller's failure path stops it.
                                      if (!started)
                                          return done(failure(started.error()));
                                      recordStartedSegment(done);
                                  });
        });
}

void RecordingSession::bindCapture(const std::shared_ptr<RecordingCaptureControlling>& capture,
                                   const RecordingPreferences& snapshot)
{
    // The output size is taken from the capture itself, along with the frame rate the segment is
    // recorded at.
    assign(&RecordingSessionState::outputSize, std::optional(capture->outputSize()));
    assign(&RecordingSessionState::recordedFrameRate, std::optional(snapshot.framesPerSecond));
    // After this increment, m_segmentIndex counts the captures bound in this take.
    // recordStartedSegment compares it with the manifest.
    ++m_segmentIndex;
    // The callback holds only weak references and posts its work to the main thread. It keeps
    // neither the session nor the capture alive.
    capture->setOnInterruption([post = m_effects.postToMain, weak = std::weak_ptr(m_self),
                                reporter = std::weak_ptr(capture)](const std::string& message) {
        post([weak, reporter, message] {
            auto self = weak.lock();
            auto capture = reporter.lock();
            // A capture already replaced reports nothing.
            if (!self || !capture || (*self)->m_capture != capture)
                return;
            // Its stop can end only in that failure: the take no longer waits to be saved.
            if (capture->hasFailed())
                (*self)->assign(&RecordingSessionState::captureFailed, true);
            (*self)->handleInterruption(message, false);
        });
    });
    m_capture = capture;
    // A newly bound capture starts with no recorded failure, which clears any flag left by the
    // capture it replaces.
    assign(&RecordingSessionState::captureFailed, false);
}

void RecordingSession::dropCapture()
{
    m_capture.reset();
    assign(&RecordingSessionState::captureFailed, false);
}

void RecordingSession::recordStartedSegment(SegmentDone done)
{
    // Without a take there is no manifest to update, so the segment simply counts as started.
    if (!m_files)
        return done(true);
    const std::int64_t count = m_segmentIndex;
    // For example, the first capture gives count 1 against 0 started segments, so 1 is written. A
    // bound capture that did not start leaves the counts one apart, and the next one is refused as
    // incompatibleSegments.
    if (count - 1 < 0 || count - 1 != m_files->startedSegments)
        return done(failure(RecordingError::Code::incompatibleSegments));
    offMain<Result<void>>([take = *m_files, count, noted = heldPictureNoteWait()] {
                              // The callable from heldPictureNoteWait runs on the worker before
                              // the manifest write.
                              noted();
                              return take.writeManifest(count);
                          },
                          [this, count, done](Result<void> written) {
                              if (!written)
                                  return done(failure(written.error()));
                              // The in-memory count changes only after the write succeeds, and
                              // only while a take is still current.
                              if (m_files)
                                  m_files->startedSegments = count;
                              done(true);
                          });
}

void RecordingSession::captureCreationFailed(RecordingFailure failed, SegmentDone done)
{
    const auto* error = std::get_if<RecordingError>(&failed);
    // Only a lost source clears the target and output size, so the next Record must choose a
    // target again. Other failures keep both.
    if (error && error->code == RecordingError::Code::sourceUnavailable) {
        assign(&RecordingSessionState::target, std::optional<RecordingTarget>());
        assign(&RecordingSessionState::outputSize, std::optional<RecordingSize>());
    }
    // A take that has started a segment keeps its folder for recovery. Only a take that never
    // started one is tried for the Trash.
    if (!m_files || m_files->startedSegments != 0)
        return done(failure(std::move(failed)));
    // An empty take goes to the Trash; one that holds anything else stays.
    const RecordingFiles take = *m_files;
    offMain<bool>(
        [take, trash = m_effects.trashTake] { return isEmptyTake(take) && trash && trash(take.directory).has_value(); },
        [this, folder = take.directory, failed, done](bool trashed) {
            // The take is forgotten only once it is trashed; otherwise it stays listed as
            // unfinished. The failure is reported either way.
            if (trashed)
                forgetEmptyTake(folder);
            done(failure(failed));
        });
}

void RecordingSession::dropEmptyTake(RecordingFailure failed, SegmentDone done)
{
    // A take refused before its first capture keeps nothing: it holds only its take.json.
    if (!m_files || m_files->startedSegments != 0 || m_segmentIndex != 0 || m_captureOwnership)
        return done(failure(std::move(failed)));
    const RecordingFiles take = *m_files;
    offMain<bool>([take] { return removeEmptyTake(take); },
                  [this, folder = take.directory, failed, done](bool removed) {
                      // The folder is compared with the current take, so a newer take made in the
                      // meantime is not forgotten by mistake.
                      if (removed && m_files && m_files->directory == folder)
                          forgetEmptyTake(folder);
                      done(failure(failed));
                  });
}

void RecordingSession::forgetEmptyTake(const std::filesystem::path& folder)
{
    forgetUnfinishedTake(folder);
    m_files.reset();
    assign(&RecordingSessionState::recoveryDirectory, std::optional<std::filesystem::path>());
}

void RecordingSession::failTake(const std::string& message, std::function<void()> done)
{
    // The phase becomes finishing and the take's tasks stop before the capture is stopped, so
    // monitors and the clock do not act during the stop.
    assign(&RecordingSessionState::phase, RecordingPhase::finishing);
    cancelTakeTasks();
    assign(&RecordingSessionState::audioLevels, RecordingAudioLevels{});
    if (!m_capture || m_capture->isFinished())
        return finishFailTake(message, done);
    // The stop's result is ignored. finishFailTake decides from whether the capture now reports
    // itself finished.
    stopCapture(m_capture, [this, message, done](Result<void>) { finishFailTake(message, done); });
}

void RecordingSession::finishFailTake(const std::string& message, const std::function<void()>& done)
{
    // A capture that is not finished stays bound. needsStopRetry then turns true, and the message
    // asks the user to stop the capture first.
    if (m_capture && m_capture->isFinished())
        dropCapture();
    assign(&RecordingSessionState::needsStopRetry, m_capture != nullptr);
    // The failure text combines any interruption message that was kept with the given message.
    std::string text = failedTakeText(m_interruptionMessage, message);
    if (m_state.needsStopRetry)
        text += kStopCaptureFirstSuffix;
    fail(text);
    if (done)
        done();
}

void RecordingSession::cancelTakeTasks()
{
    // The source monitor is cancelled and released. The clock and storage monitor are only
    // cancelled, and their references stay.
    if (m_sourceMonitorTask)
        m_sourceMonitorTask->cancel();
    m_sourceMonitorTask.reset();
    if (m_clockTask)
        m_clockTask->cancel();
    if (m_storageMonitorTask)
        m_storageMonitorTask->cancel();
}

} // namespace kestrova::app
