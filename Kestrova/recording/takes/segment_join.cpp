// Joining a take's segments into its one published recording, then clearing the take away.
#include "Kestrova/recording/takes/join_command.h"
#include "Kestrova/recording/takes/recording_files.h"
#include "Kestrova/recording/takes/segment_media.h"

#include "Kestrova/recording/storage/publishing_markers.h"
#include "Kestrova/recording/storage/recording_publish.h"
#include "Kestrova/recording/storage/take_folders.h"

#include "converter_engine/tool_failure_texts.h"
#include "kestrova_base/files/atomic_file.h"
#include "kestrova_base/files/random_id.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/processes/process_runner.h"
#include "kestrova_base/scope_exit.h"

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

namespace kestrova::app {

namespace fs = std::filesystem;
using namespace recording_folders;

namespace {

// The video copied, only the audio encoded: 9 s instead of 5 min for a ten-minute take
// (bench_recording_join), with the same offsets and single audio track. The copied video ends
// up to one frame short (its last frame keeps a one-tick duration), inside the length check.
constexpr JoinVideo kJoinVideo = JoinVideo::copy;

// A file that is already gone counts as removed.
bool removeFile(const fs::path& file)
{
    return ::unlink(file.c_str()) == 0 || errno == ENOENT;
}

[[nodiscard]] Result<fs::path> runJoin(const JoinPlan& plan, const engine::Tools& tools, const base::CancelToken& cancel)
{
    base::ScopeExit dropList([&] {
        if (kJoinVideo == JoinVideo::copy)
            ::unlink(plan.concatList.c_str());
    });
    if (kJoinVideo == JoinVideo::copy) {
        base::AtomicWriteOptions options;
        options.replaceExisting = false;
        if (auto written = base::writeFileAtomically(plan.concatList, concatListText(plan), options); !written)
            return failureOf(written.error());
    }
    base::ProcessRunner runner(cancel);
    auto run = runner.runCapturing(tools.ffmpeg, joinArguments(plan, kJoinVideo), {});
    if (!run)
        return failureOf(run.error());
    if (run->wasCancelled)
        return toolFailure("ffmpeg was cancelled");
    if (run->exitCode != 0) {
        // A full drive is the user's to fix and reads as such.
        if (engine::toolRanOutOfSpace(run->stderrTail))
            return posixFailure("ffmpeg", ENOSPC);
        return toolFailure("ffmpeg failed (exit " + std::to_string(run->exitCode) + "): " + run->stderrTail);
    }
    return plan.output;
}

// Removes what a published take leaves; the take folder when anything could not go.
std::optional<fs::path> cleanUp(const RecordingFiles& take, const fs::path& source, const std::vector<fs::path>& segments,
                                const Lease& lease, const Identity& marker)
{
    bool removed = removeFile(source);
    for (const auto& segment : segments)
        if (segment != source)
            removed = removeFile(segment) && removed;
    if (!removed || !removeFile(take.directory / std::string(kManifestName))
        || !removeMarker(std::string(kPublishedMarkerName), marker, lease))
        return take.directory;
    if (::rmdir(take.directory.c_str()) != 0 && errno != ENOENT)
        return take.directory;
    return std::nullopt;
}

} // namespace

Result<fs::path> RecordingFiles::exportSegments(const std::vector<fs::path>& segments, const engine::Tools& tools,
                                                const base::CancelToken& cancel) const
{
    JoinPlan plan;
    double total = 0;
    std::optional<std::pair<std::int64_t, std::int64_t>> size;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const auto media = probeSegment(segments[k], tools, cancel);
        if (!media)
            return std::unexpected(media.error());
        if (!media->hasVideo)
            return recordingFailure(RecordingError::Code::noVideo);
        const std::pair<std::int64_t, std::int64_t> frame{media->width, media->height};
        if (size && *size != frame)
            return recordingFailure(RecordingError::Code::incompatibleSegments);
        size = frame;
        if (k == 0)
            plan.audioTracks = media->audio.size();
        else if (media->audio.size() != plan.audioTracks)
            return recordingFailure(RecordingError::Code::incompatibleSegments);
        // A track may count its length by decode times and end before its last picture does.
        const auto shown = shownVideoLength(segments[k], tools, cancel);
        if (!shown)
            return std::unexpected(shown.error());
        const double length = std::max(media->video.duration.value_or(0), *shown);
        plan.segments.push_back({segments[k], media->video.start.value_or(0), length, media->audio});
        total += length;
    }

    const std::string id = base::makeUuidV4();
    plan.output = directory / ("joined-" + id + ".mp4");
    plan.concatList = directory / (".joined-" + id + ".ffconcat");
    if (auto taken = base::statAt(AT_FDCWD, plan.output.string(), AT_SYMLINK_NOFOLLOW);
        taken || taken.error().code != ENOENT)
        return posixFailure("exportSegments", taken ? EEXIST : taken.error().code);
    // The name was free, so what lies there now is this attempt's: a failed or refused output
    // is half-written or wrong and goes, leaving the drive's room and the take as they were.
    bool keepOutput = false;
    base::ScopeExit dropOutput([&] {
        if (!keepOutput)
            ::unlink(plan.output.c_str());
    });
    const auto output = runJoin(plan, tools, cancel);
    if (!output)
        return output;

    // The joined file mixes every audio track into one.
    const double tolerance = 1.0 / static_cast<double>(framesPerSecond) + 0.000001;
    const std::int64_t joinedAudioTracks = plan.audioTracks > 0 ? 1 : 0;
    const auto joined = probeSegment(*output, tools, cancel);
    if (!joined)
        return std::unexpected(joined.error());
    if (auto checked = checkSegment(*joined, std::nullopt, tolerance, joinedAudioTracks); !checked)
        return std::unexpected(checked.error());
    // Measured as the parts are.
    const auto shown = shownVideoLength(*output, tools, cancel);
    if (!shown)
        return std::unexpected(shown.error());
    if (!(std::abs(std::max(joined->video.duration.value_or(0), *shown) - total) <= tolerance))
        return recordingFailure(RecordingError::Code::incompatibleSegments);
    keepOutput = true;
    return *output;
}

Result<JoinResult> RecordingFiles::joinSegments(const fs::path& recoveryRoot, const engine::Tools& tools,
                                                const base::CancelToken& cancel) const
{
    if (!isPrivate) {
        const auto converted = privateTake(recoveryRoot);
        if (!converted)
            return std::unexpected(converted.error());
        auto joined = converted->joinSegments(recoveryRoot, tools, cancel);
        if (joined && !joined->cleanupDirectory)
            // The older folder's files were only copied; the caller still has them to remove.
            joined->cleanupDirectory = directory;
        return joined;
    }

    LeaseRef lease = ownership;
    if (!lease) {
        auto acquired = acquireLease(directory);
        if (!acquired)
            return std::unexpected(acquired.error());
        lease = *acquired;
    }
    if (auto verified = verifyLease(*lease, directory); !verified)
        return std::unexpected(verified.error());
    const auto segments = segmentURLs();
    if (!segments)
        return std::unexpected(segments.error());
    // An empty segment file holds nothing recorded: its writer was stopped, or the recorder
    // killed, before the first frame reached it.
    std::vector<std::size_t> recordedParts;
    for (std::size_t k = 0; k < segments->size(); ++k) {
        auto status = base::statAt(AT_FDCWD, (*segments)[k].string(), AT_SYMLINK_NOFOLLOW);
        if (!status)
            return failureOf(status.error());
        if (status->st_size > 0)
            recordedParts.push_back(k);
    }
    if (recordedParts.empty())
        return recordingFailure(RecordingError::Code::noVideo);
    if (base::statAt(AT_FDCWD, destination.string(), AT_SYMLINK_NOFOLLOW))
        return std::unexpected(RecordingFailure(RecordingError::outputExists(destination.filename().string())));

    std::vector<fs::path> recorded;
    std::optional<std::size_t> firstAudioTracks;
    for (std::size_t k : recordedParts) {
        const auto media = probeSegment((*segments)[k], tools, cancel);
        // A stopped probe says nothing about the part.
        if (!media && cancel.isCancelled())
            return std::unexpected(media.error());
        if (!media || !checkSegment(*media, std::nullopt, 0, expectedAudioTrackCount))
            return std::unexpected(RecordingFailure(RecordingError::unreadablePart(static_cast<std::int64_t>(k) + 1)));
        if (recorded.empty())
            firstAudioTracks = media->audio.size();
        recorded.push_back((*segments)[k]);
    }

    fs::path source = recorded.front();
    if (recorded.size() > 1 || firstAudioTracks > 1u) {
        const auto exported = exportSegments(recorded, tools, cancel);
        if (!exported)
            return std::unexpected(exported.error());
        source = *exported;
    }

    const auto marker = beginPublishing(*lease);
    if (!marker)
        return std::unexpected(marker.error());
    if (auto published = publish(source, destination, destinationIdentity); !published)
        return std::unexpected(published.error());
    if (!finishPublishing(*lease, *marker))
        return JoinResult{destination, directory};
    return JoinResult{destination, cleanUp(*this, source, *segments, *lease, *marker)};
}

} // namespace kestrova::app
