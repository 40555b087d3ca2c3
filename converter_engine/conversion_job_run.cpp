// A job's whole road: refuse what cannot work before spending time, produce the output into
// a hidden partial file in private folders, read it back, and publish it under a free name.
// Whatever happens, nothing the run made outlives it except the published file.
#include "converter_engine/conversion_job.h"

#include "converter_engine/clip_selection.h"
#include "converter_engine/destination_checks.h"
#include "converter_engine/external_software_hevc_validator.h"
#include "converter_engine/fast_cut_planning.h"
#include "converter_engine/job_steps.h"
#include "converter_engine/number_text.h"
#include "converter_engine/path_text.h"
#include "converter_engine/platform/folder_owner.h"
#include "converter_engine/platform/sys_file.h"
#include "converter_engine/publication.h"
#include "converter_engine/publication_staging.h"
#include "converter_engine/source_identity.h"
#include "converter_engine/tool_failure_texts.h"
#include "converter_engine/work_folders.h"

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <system_error>
#include <thread>

namespace kestrova::engine {

namespace fs = std::filesystem;

namespace {

constexpr double kProbeTimeoutSeconds = 30;
constexpr double kVerifyTimeoutSeconds = 30;
constexpr double kStaleWorkFolderSeconds = 21'600;
constexpr double kStalePartialSeconds = 600;

constexpr double kShortOutputSeconds = 1;
constexpr double kShortOutputShare = 0.02;

// strerror(ENOSPC) as the tools print it under LC_ALL=C.UTF-8.
constexpr std::string_view kNoSpaceErrorText = "No space left on device";
constexpr std::string_view kSourceChangedText =
    "The source changed while it was being converted. Nothing was published.";
constexpr std::string_view kNoAudioText = "This video has no audio track, so there is nothing to extract.";
constexpr std::string_view kJoinTrimText = "A joined task cannot also specify a single preset trim.";
constexpr std::string_view kNoFramesText = "The encode produced no frames, so the output would have had no video "
                                           "stream. Check the trim range against the source duration.";
constexpr std::string_view kStartupDiskFullText =
    "The startup disk is out of free space. Saving to a network destination encodes to the startup disk first, "
    "so it needs room there even when the destination has plenty.";

std::unexpected<JobFailure> fail(std::string_view step, std::string_view text)
{
    return std::unexpected(JobFailure{std::string(step), std::nullopt, std::string(text), false});
}

JobFailure probeFailure(const MediaProbeError& error)
{
    switch (error.kind) {
    case MediaProbeError::Kind::cancelled:
        return JobFailure{"probe", std::nullopt, "", true};
    case MediaProbeError::Kind::ffprobeFailed:
        // ffprobe could not be started at all (-1): its own text says why.
        return JobFailure{"probe", error.exitCode,
                          error.exitCode > 0 ? describeUnreadableMedia(error.stderrText) : error.stderrText, false};
    case MediaProbeError::Kind::unparseableOutput:
    case MediaProbeError::Kind::outputTooLarge:
    case MediaProbeError::Kind::timedOut:
    case MediaProbeError::Kind::notRegularFile:
        break;
    }
    return JobFailure{"probe", std::nullopt, error.userMessage(), false};
}

// A video preset given a source without video: our sentence first, then what the file holds.
std::string noVideoTrackText(const MediaInfo& info)
{
    std::string holds = "It holds neither video nor audio.";
    if (info.hasAudio)
        holds = info.audioCodec ? "It holds only audio (" + *info.audioCodec + ")." : "It holds only audio.";
    return std::string(kNoVideoTrackText) + "\n\n" + holds;
}

// The shortest text that reads back as the same double, always with a digit after the point.
std::string secondsText(double value)
{
    std::string text = formatShortest(value);
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

std::string fastCutWarning(const FastCut::Plan& plan)
{
    return "Fast cut: requested " + secondsText(plan.requestedStart) + "\u2013" + secondsText(plan.requestedEnd)
           + "s; keyframe range " + secondsText(plan.start) + "\u2013" + secondsText(plan.end)
           + "s. Audio uses whole packets. First video/audio only; "
           + formatInt(static_cast<std::int64_t>(plan.omittedTracks.size())) + " other tracks and "
           + formatInt(plan.omittedChapters) + " chapters omitted.";
}

// Through the parent's descriptor, never following a link, like every other removal.
void removeIgnoringErrors(const std::optional<fs::path>& location)
{
    if (!location)
        return;
    auto parent = platform::openAt(AT_FDCWD, location->parent_path().string(), O_PATH | O_DIRECTORY);
    if (parent)
        (void)platform::removeTreeAt(parent->get(), location->filename().string());
}

// An output much shorter than expected (by more than a second and 2 %) is published, but the
// user hears of it.
std::optional<std::string> shortOutputWarning(std::optional<double> expected, std::optional<double> actual)
{
    if (!expected || !actual || !std::isfinite(*expected) || !std::isfinite(*actual))
        return std::nullopt;
    if (*expected - *actual <= std::max(kShortOutputSeconds, kShortOutputShare * *expected))
        return std::nullopt;
    return "The output is " + formatFixed(*actual, 1) + " seconds long, shorter than the expected "
           + formatFixed(*expected, 1) + " seconds.";
}

// The folders and the partial file one run owns, removed in this order when the run ends.
// Each folder records the run as its owner, so that a sweep after a crash removes it at once.
struct RunLeftovers {
    std::vector<platform::UniqueFd> ownerLocks; // released after the removals below
    std::optional<fs::path> partial;
    std::optional<fs::path> staging;
    std::optional<fs::path> gifWorkFolder;
    std::optional<fs::path> localWorkFolder;
    bool madeLocalWorkFolder = false;

    ~RunLeftovers()
    {
        removeIgnoringErrors(partial);
        removeIgnoringErrors(staging);
        removeIgnoringErrors(gifWorkFolder);
        if (madeLocalWorkFolder)
            removeIgnoringErrors(localWorkFolder);
    }

    // Best effort: a folder without an owner is still swept by age.
    void own(const fs::path& folder)
    {
        if (auto lock = platform::claimFolderOwnership(folder))
            ownerLocks.push_back(std::move(*lock));
    }
};

} // namespace

std::expected<fs::path, JobFailure> ConversionJob::runUnchecked(const JobCallbacks& callbacks)
{
    const ConversionRequest& r = m_request;
    const std::optional<Preset> preset = r.task.preset();
    JobSteps steps(r.source, r.tools, r.capabilityPolicy, m_cancel,
                   m_hooks.encodeStallSeconds.value_or(JobSteps::kEncodeStallSeconds));
    const auto warn = [&](const std::string& text) {
        if (callbacks.onWarning)
            callbacks.onWarning(text);
    };
    const auto phase = [&](JobPhase value) {
        if (callbacks.onPhase)
            callbacks.onPhase(value);
    };
    const VolumeOverrides overrides{m_hooks.localVolumeOverride, m_hooks.availableCapacityOverride};

    // Encoder: nothing runs for an encoder this build refuses.
    if (preset) {
        const OutputFormat& format = preset->options().format;
        if (auto refusal = r.capabilityPolicy.refusalText(format))
            return fail("encoder", *refusal);
        if (preset->usesLibx265() && r.capabilityPolicy.softwareHEVC == SoftwareHEVCSource::external) {
            if (!r.tools.externalSoftwareHEVCIdentity)
                return fail("encoder", "The external software H.265 toolchain has no validated identity.");
            auto recheck = ExternalSoftwareHEVCValidator().recheckIdentity(*r.tools.externalSoftwareHEVCIdentity);
            if (!recheck) {
                std::string text = std::visit(
                    [](const auto& error) {
                        if constexpr (std::is_same_v<std::decay_t<decltype(error)>, SysError>)
                            return error.message();
                        else
                            return error.description();
                    },
                    recheck.error());
                return fail("encoder", "External software H.265 toolchain is no longer trusted: " + text);
            }
        }
    }

    const fs::path source = fs::absolute(r.source);
    const fs::path destination = r.outputDirectory ? fs::absolute(*r.outputDirectory) : source.parent_path();

    if (auto overlong = refuseOverlongPath(source))
        return std::unexpected(std::move(*overlong));
    if (auto checked = checkDestination(destination, true, overrides); !checked)
        return std::unexpected(checked.error());
    if (auto warning = fat32Warning(fileSystemTypeName(destination)))
        warn(*warning);
    phase(JobPhase::encoding);

    // What the source is now; the output is published only if it still is afterwards.
    const std::optional<SourceIdentity> identity = SourceIdentity::read(source);
    const auto* fastCut = std::get_if<MediaTask::FastCut>(&r.task.value());
    std::optional<std::expected<FastCut::SourceStamp, FastCut::SourceStamp::Error>> stampBeforeProbe;
    std::optional<FastCut::Plan> plan;
    MediaInfo info;
    if (fastCut) {
        stampBeforeProbe = FastCut::SourceStamp::read(source);
        // The plan made by planFastCut on this job still holds for an unchanged source.
        if (m_plannedCut && *stampBeforeProbe && m_plannedCut->plan.source == **stampBeforeProbe) {
            plan = m_plannedCut->plan;
            info = m_plannedCut->info;
        } else if (m_plannedCut && *stampBeforeProbe) {
            return fail("cut", FastCut::message(FastCut::Failure::changed));
        }
    }
    if (!plan) {
        auto probed = MediaProbe::probeCancellable(source, r.tools.ffprobe, m_cancel, kProbeTimeoutSeconds,
                                                   fastCut != nullptr, r.inputPolicy);
        if (!probed)
            return std::unexpected(probeFailure(probed.error()));
        info = std::move(*probed);
    }
    if (callbacks.onSourceProbed)
        callbacks.onSourceProbed(info);

    const bool isExtraction = std::holds_alternative<MediaTask::ExtractAudio>(r.task.value());
    if (isExtraction && !info.hasAudio)
        return fail("preflight", kNoAudioText);
    if (!isExtraction && !info.videoCodec && !info.width)
        return fail("preflight", noVideoTrackText(info));

    const Trim trim = r.task.trim();
    if (auto refused = validateTrimAgainstDuration(trim.start, trim.end, info.durationSeconds))
        return std::unexpected(*refused);

    KeptRanges keptRanges;
    if (const auto* join = std::get_if<MediaTask::Join>(&r.task.value())) {
        if (!join->preset.options().trim.isEmpty())
            return fail("join", kJoinTrimText);
        auto kept = ClipSelection::keptRanges(join->ranges, info.durationSeconds, join->removing);
        if (!kept)
            return fail("join", message(kept.error()));
        keptRanges = std::move(*kept);
    }

    if (fastCut) {
        if (!plan) {
            // A source the probe could read but whose attributes could not be: its reason.
            if (!*stampBeforeProbe) {
                const auto reason = [](const auto& error) { return FastCut::PlanningError(error); };
                return fail("cut", FastCut::describe(std::visit(reason, stampBeforeProbe->error())));
            }
            auto planned =
                FastCut::planProbed(source, fastCut->trim, info, **stampBeforeProbe, r.tools.ffprobe, m_cancel);
            if (!planned)
                return std::unexpected(std::move(planned.error()));
            plan = std::move(*planned);
        }
        if (r.expectedFastCutPlan && !(*r.expectedFastCutPlan == *plan))
            return fail("cut", FastCut::message(FastCut::Failure::changed));
        warn(fastCutWarning(*plan));
    }

    const std::optional<double> expectedDuration =
        plan ? std::optional<double>(plan->end - plan->start) : r.task.expectedOutputDuration(info);
    const OutputNaming naming = r.task.naming();
    const fs::path firstCandidate =
        candidateOutputURL(source, naming.filenameSuffix, naming.fileExtension, r.outputDirectory);
    const std::string finalName = firstCandidate.filename().string();
    const bool local = isLocalVolume(destination, overrides);

    const fs::path workRoot =
        m_hooks.workRootOverride ? *m_hooks.workRootOverride : resolveWorkRootFromEnvironment(processEnvironment());
    removeStaleWorkDirectories(workRoot, std::chrono::system_clock::now(), kStaleWorkFolderSeconds);

    RunLeftovers leftovers;
    if (!local) {
        auto made = makeWorkDirectory(workRoot);
        if (!made)
            return std::unexpected(workFolderFailure(WorkFolderPurpose::networkCopy, made.error(), workRoot));
        leftovers.localWorkFolder = *made;
        leftovers.madeLocalWorkFolder = true;
        leftovers.own(*made);
        if (auto room = checkStartupDiskSpace(*made, source, callbacks.onWarning, overrides); !room)
            return std::unexpected(room.error());
    }
    if (preset && preset->options().format.isGif() && !leftovers.localWorkFolder) {
        auto made = makeWorkDirectory(workRoot);
        if (!made)
            return std::unexpected(workFolderFailure(WorkFolderPurpose::gifPasses, made.error(), workRoot));
        leftovers.gifWorkFolder = *made;
        leftovers.own(*made);
    }

    PublicationNamespaceOptions stagingOptions;
    stagingOptions.workRoot = workRoot;
    auto staging = makePublicationNamespace(destination, stagingOptions);
    if (!staging)
        return std::unexpected(stagingStepFailure(staging.error(), destination));
    leftovers.staging = *staging;
    leftovers.own(*staging);

    const double share = local ? 1.0 : 0.9;
    removeStalePartialOutputs(destination, std::chrono::system_clock::now(), kStalePartialSeconds);
    leftovers.partial = leftovers.localWorkFolder.value_or(*staging) / partialFileName(finalName);
    const fs::path produced = *leftovers.partial;

    // Produce the output into the partial file.
    auto production = [&]() -> std::expected<void, JobFailure> {
        if (const auto* extraction = std::get_if<MediaTask::ExtractAudio>(&r.task.value())) {
            auto arguments = FFmpegCommandBuilder::audioExtractionArguments(
                source, produced, extraction->options, r.inputPolicy == MediaInputPolicy::transcription);
            auto step = steps.runStep("ffmpeg", r.tools.ffmpeg, arguments, expectedDuration, callbacks.onProgress, 0, share,
                                std::nullopt);
            if (!step)
                return std::unexpected(step.error());
            return {};
        }
        if (plan) {
            auto arguments = plan->ffmpegArguments(source, produced, info.hasAudio, plan->start, plan->end);
            auto frames = steps.runStep("cut", r.tools.ffmpeg, arguments, expectedDuration, callbacks.onProgress, 0, share,
                                  std::nullopt);
            if (!frames)
                return std::unexpected(frames.error());
            if (*frames && **frames == 0)
                return fail("encode", kNoFramesText);
            phase(JobPhase::checkingCut);
            // The two boundary decodes are independent: they run side by side.
            std::expected<void, JobFailure> first;
            std::expected<void, JobFailure> last;
            {
                std::jthread firstDecode(
                    [&] { first = steps.verifyBoundaryDecode(FastCut::boundaryDecodeOptions(), {"-t", "1"}, produced); });
                last = steps.verifyBoundaryDecode(FastCut::lastSecondDecodeOptions(), {"-t", "1"}, produced);
            }
            if (!first)
                return first;
            if (!last && !last.error().wasCancelled && last.error().exitCode) {
                // A long cut must not be refused only for the time a whole decode takes.
                const double limit = std::max(kVerifyTimeoutSeconds, expectedDuration.value_or(0));
                return steps.verifyBoundaryDecode({}, {}, produced, limit);
            }
            return last;
        }
        return steps.encode(produced, preset->options(), info, keptRanges, firstCandidate, expectedDuration,
                      leftovers.localWorkFolder, leftovers.gifWorkFolder, callbacks.onWarning, callbacks.onProgress,
                      share);
    }();
    if (!production) {
        JobFailure failure = std::move(production.error());
        if (!failure.wasCancelled) {
            std::optional<std::int64_t> room;
            if (!local)
                room = availableCapacity(*leftovers.localWorkFolder, overrides);
            const bool noSpace = failure.stderrTail.find(kNoSpaceErrorText) != std::string::npos;
            if ((room && *room < kMinimumFreeSpace) || (!local && noSpace))
                failure = JobFailure{"scratch", std::nullopt, std::string(kStartupDiskFullText), false};
            else if (nothingExistsAt(destination))
                failure = JobFailure{"destination", std::nullopt, std::string(kNoLongerAvailableText), false};
            else if (noSpace)
                // One line instead of ffmpeg's many about each write that failed. The partial file
                // lies in a hidden folder on the destination's volume: the user knows the destination.
                failure.stderrTail =
                    "The disk is full: there is no space left in " + pathText(destination) + ". Nothing was saved.";
        }
        return std::unexpected(std::move(failure));
    }

    // On the destination's volume the finished file is published as it is: its data goes on its
    // way to the disk while it is read back, so the flush before publication finds little left.
    if (local)
        platform::startFileWriteback(produced.string());

    // Read the finished file back.
    std::optional<double> outputDuration;
    const auto onOutputProbed = [&](const MediaInfo& output) {
        outputDuration = output.durationSeconds;
        if (callbacks.onOutputProbed)
            callbacks.onOutputProbed(output);
    };
    if (auto refused = steps.verifyOutput(produced,
                                          isExtraction ? ExpectedOutputStream::audio : ExpectedOutputStream::video,
                                          r.tools.ffprobe, kVerifyTimeoutSeconds,
                                          plan ? std::optional<MediaInfo>(info) : std::nullopt, onOutputProbed))
        return std::unexpected(std::move(*refused));
    // A source rewritten while ffmpeg read it gives an output that decodes but is not the
    // source's; it is never published.
    if (!identity || !(SourceIdentity::read(source) == identity))
        return fail("verify", kSourceChangedText);
    if (auto warning = shortOutputWarning(expectedDuration, outputDuration))
        warn(*warning);

    if (m_cancel.isCancelled())
        return std::unexpected(JobFailure{"publish", std::nullopt, "cancelled", true});
    if (nothingExistsAt(destination))
        return fail("destination", kNoLongerAvailableText);
    if (auto checked = checkDestination(destination, false, overrides); !checked) {
        // The same check as before the encode, but what failed now is the destination.
        JobFailure failure = std::move(checked.error());
        failure.step = "destination";
        return std::unexpected(std::move(failure));
    }

    if (!local) {
        CopyStepOptions copyOptions;
        copyOptions.cancel = m_cancel;
        copyOptions.onCopyingPhase = [&] { phase(JobPhase::copyingToDestination); };
        copyOptions.onProgress = callbacks.onProgress;
        copyOptions.encodeShare = share;
        copyOptions.overrides = overrides;
        auto copied = copyIntoStaging(produced, *staging, finalName, destination, copyOptions);
        if (!copied)
            return std::unexpected(copied.error());
        leftovers.partial = *copied;
    }

    PublicationRequest request;
    request.file = *leftovers.partial;
    request.source = source;
    request.suffix = naming.filenameSuffix;
    request.extension = naming.fileExtension;
    request.outputFolder = r.outputDirectory ? std::optional<fs::path>(destination) : std::nullopt;
    request.cancel = m_cancel;
    request.prePublishHook = m_hooks.prePublishHook;
    request.options.workRoot = workRoot;
    auto published = publishUnderFreeName(request);
    if (!published)
        return std::unexpected(published.error());

    if (callbacks.onProgress)
        callbacks.onProgress(1.0);
    return *published;
}

} // namespace kestrova::engine
