// A job's whole road: refuse what cannot work before spending time, produce the output into
// a hidden partial file in private folders, read it back, and publish it under a free name.
// Whatever happens, nothing the run made outlives it except the published file.
#include "converter_engine/conversion_job.h"
#include "converter_engine/network_publication.h"

#include "converter_engine/clip_selection.h"
#include "converter_engine/destination_checks.h"
#include "converter_engine/engine_texts.h"
#include "converter_engine/external_software_hevc_validator.h"
#include "converter_engine/fast_cut_check.h"
#include "converter_engine/fast_cut_planning.h"
#include "converter_engine/job_steps.h"
#include "converter_engine/output_naming.h"
#include "converter_engine/publication.h"
#include "converter_engine/publication_staging.h"
#include "kestrova_base/files/source_identity.h"
#include "converter_engine/tool_failure_texts.h"
#include "converter_engine/made_folder_records.h"
#include "converter_engine/work_folders.h"
#include "kestrova_base/files/destination_folder.h"
#include "kestrova_base/files/folder_owner.h"
#include "kestrova_base/files/free_name.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/processes/cpu_load.h"
#include "kestrova_base/processes/sys_process.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/text/path_text.h"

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
// How long a run's end waits for the share to let the check's last files go.
constexpr std::chrono::milliseconds kShareProbeRemovalAtEnd{6000};

constexpr double kShortOutputSeconds = 1;
constexpr double kShortOutputShare = 0.02;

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
        // ffprobe could not be started (-1) or printed nothing (0): its own words, else the code.
        return JobFailure{"probe", error.exitCode, error.sourceMessage(), false};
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
    std::string holds(kHoldsNothingText);
    if (info.hasAudio)
        holds = info.audioCodec ? holdsOnlyAudioText(*info.audioCodec) : std::string(kHoldsOnlyAudioText);
    return std::string(kNoVideoTrackText) + "\n\n" + holds;
}

// The shortest text that reads back as the same double, always with a digit after the point.
std::string secondsText(double value)
{
    std::string text = base::formatShortest(value);
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

std::string fastCutWarning(const FastCut::Plan& plan)
{
    return fastCutWarningText(secondsText(plan.requestedStart), secondsText(plan.requestedEnd), secondsText(plan.start),
                              secondsText(plan.end), static_cast<std::int64_t>(plan.omittedTracks.size()),
                              plan.omittedChapters);
}

// Through the parent's descriptor, never following a link, like every other removal.
void removeIgnoringErrors(const std::optional<fs::path>& location)
{
    if (!location)
        return;
    auto parent = base::openAt(AT_FDCWD, location->parent_path().string(), O_PATH | O_DIRECTORY);
    if (parent)
        (void)base::removeTreeAt(parent->get(), location->filename().string());
}

// The partial is a file; on a share it lies in the destination itself, where whatever took its
// name since may be someone's folder: only a file is ever removed under that name.
void removeFileIgnoringErrors(const std::optional<fs::path>& file)
{
    if (!file)
        return;
    auto parent = base::openAt(AT_FDCWD, file->parent_path().string(), O_PATH | O_DIRECTORY);
    if (parent)
        (void)base::unlinkAt(parent->get(), file->filename().string(), 0);
}

// An output much shorter than expected (by more than a second and 2 %) is published, but the
// user hears of it.
std::optional<std::string> shortOutputWarning(std::optional<double> expected, std::optional<double> actual)
{
    if (!expected || !actual || !std::isfinite(*expected) || !std::isfinite(*actual))
        return std::nullopt;
    if (*expected - *actual <= std::max(kShortOutputSeconds, kShortOutputShare * *expected))
        return std::nullopt;
    return shortOutputText(*actual, *expected);
}

// The folders and the partial file one run owns, removed in this order when the run ends.
// Each folder records the run as its owner, so that a sweep after a crash removes it at once.
struct RunLeftovers {
    std::vector<base::UniqueFd> ownerLocks; // released after the removals below
    std::optional<fs::path> partial;
    std::optional<base::HeldFolder> staging; // reached through its descriptor, never its name
    MadeFolderRecord stagingRecord;          // its proof, when it lies in the destination
    std::optional<fs::path> gifWorkFolder;
    std::optional<fs::path> localWorkFolder;
    bool madeLocalWorkFolder = false;
    // The share check's files the share still held then; by the run's end it has let them go.
    std::optional<ShareProbes> shareProbes;
    ShareRemove shareRemove;

    ~RunLeftovers()
    {
        removeFileIgnoringErrors(partial);
        if (staging)
            staging->remove();
        removeIgnoringErrors(gifWorkFolder);
        if (madeLocalWorkFolder)
            removeIgnoringErrors(localWorkFolder);
        if (shareProbes)
            removeShareProbes(*shareProbes, kShareProbeRemovalAtEnd, shareRemove);
    }

    // Best effort: a folder without an owner is still swept by age.
    void own(const fs::path& folder)
    {
        if (auto lock = base::claimFolderOwnership(folder))
            ownerLocks.push_back(std::move(*lock));
    }
    void own(int folderFd)
    {
        if (auto lock = base::claimFolderOwnership(folderFd))
            ownerLocks.push_back(std::move(*lock));
    }
};

// What the stages of one run share, filled in stage by stage. The leftovers are declared
// after the steps, so they are removed before the steps go.
struct RunContext {
    const ConversionRequest& request;
    const ConversionJobHooks& hooks;
    const base::CancelToken& cancel;
    const JobCallbacks& callbacks;
    const std::optional<FastCut::ProbedPlan>& plannedCut;
    JobSteps steps;
    VolumeOverrides overrides;
    std::optional<Preset> preset;

    fs::path source;
    fs::path destination;
    // Opened once, at the start: everything made, linked or removed there goes through it.
    base::DestinationFolder destinationFolder;
    std::optional<base::SourceIdentity> identity; // what the source was before anything read it
    std::optional<std::expected<FastCut::SourceStamp, FastCut::SourceStamp::Error>> stampBeforeProbe;
    std::optional<FastCut::Plan> plan;
    std::optional<FastCut::ProbedListing> probedListing; // read by the source's probe for planning
    MediaInfo info;
    bool isExtraction = false;
    KeptRanges keptRanges;

    std::optional<double> expectedDuration;
    OutputNaming naming;
    fs::path firstCandidate;
    std::string finalName;
    bool local = false;
    bool networkShare = false; // published by publishOnShare, without a staging folder
    fs::path workRoot;
    RunLeftovers leftovers;
    fs::path staging;
    double share = 1;
    fs::path produced;
    std::optional<std::expected<MediaInfo, MediaProbeError>> outputProbe; // of `produced`, made early

    const MediaTask::FastCut* fastCut() const { return std::get_if<MediaTask::FastCut>(&request.task.value()); }

    void warn(const std::string& text) const
    {
        if (callbacks.onWarning)
            callbacks.onWarning(text);
    }

    void phase(JobPhase value) const
    {
        if (callbacks.onPhase)
            callbacks.onPhase(value);
    }
};

// Encoder: nothing runs for an encoder this build refuses.
[[nodiscard]] std::expected<void, JobFailure> refuseEncoder(RunContext& run)
{
    const ConversionRequest& r = run.request;
    if (!run.preset)
        return {};
    const OutputFormat& format = run.preset->options().format;
    if (auto refusal = r.capabilityPolicy.refusalText(format))
        return fail("encoder", *refusal);
    if (!run.preset->usesLibx265() || r.capabilityPolicy.softwareHEVC != SoftwareHEVCSource::external)
        return {};
    if (!r.tools.externalSoftwareHEVCIdentity)
        return fail("encoder", kNoValidatedToolchainText);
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
        return fail("encoder", untrustedToolchainText(text));
    }
    return {};
}

[[nodiscard]] std::expected<void, JobFailure> checkPaths(RunContext& run)
{
    const ConversionRequest& r = run.request;
    run.source = fs::absolute(r.source);
    run.destination = r.outputDirectory ? fs::absolute(*r.outputDirectory) : run.source.parent_path();

    if (auto overlong = refuseOverlongPath(run.source))
        return std::unexpected(std::move(*overlong));
    if (auto checked = checkDestination(run.destination, true, run.overrides); !checked)
        return std::unexpected(checked.error());
    auto opened = base::DestinationFolder::open(run.destination);
    if (!opened) {
        if (nothingExistsAt(run.destination))
            return fail("destination", kNoLongerAvailableText);
        return std::unexpected(
            JobFailure{"destination", opened.error().code, saveFailedText(opened.error().code, run.destination), false});
    }
    run.destinationFolder = std::move(*opened);
    if (auto warning = fat32Warning(fileSystemTypeName(run.destinationFolder.reach())))
        run.warn(*warning);
    run.phase(JobPhase::encoding);
    return {};
}

[[nodiscard]] std::expected<void, JobFailure> probeSource(RunContext& run)
{
    // What the source is now; the output is published only if it still is afterwards.
    run.identity = base::SourceIdentity::read(run.source);
    if (run.fastCut()) {
        run.stampBeforeProbe = FastCut::SourceStamp::read(run.source);
        // The plan made by planFastCut on this job still holds for an unchanged source.
        if (run.plannedCut && *run.stampBeforeProbe && run.plannedCut->plan.source == **run.stampBeforeProbe) {
            run.plan = run.plannedCut->plan;
            run.info = run.plannedCut->info;
        } else if (run.plannedCut && *run.stampBeforeProbe) {
            return fail("cut", FastCut::message(FastCut::Failure::changed));
        }
    }
    if (const auto* fastCut = run.fastCut(); fastCut && !run.plan) {
        // The plan still to be made reads its packet listing in the same ffprobe run.
        auto probed = FastCut::probeForPlan(fastCut->trim,
                                            {run.source, run.request.tools.ffprobe,
                                             MediaProbe::arguments(run.source, true, run.request.inputPolicy),
                                             kProbeTimeoutSeconds},
                                            run.cancel);
        if (!probed)
            return std::unexpected(probeFailure(probed.error()));
        run.info = std::move(probed->info);
        run.probedListing = std::move(probed->listing);
    } else if (!run.plan) {
        auto probed = MediaProbe::probeCancellable(run.source, run.request.tools.ffprobe, run.cancel,
                                                   kProbeTimeoutSeconds, false, run.request.inputPolicy);
        if (!probed)
            return std::unexpected(probeFailure(probed.error()));
        run.info = std::move(*probed);
    }
    if (run.callbacks.onSourceProbed)
        run.callbacks.onSourceProbed(run.info);
    return {};
}

// The probed source against the task: streams, trim, joined ranges and the Fast cut plan.
[[nodiscard]] std::expected<void, JobFailure> checkSourceAgainstTask(RunContext& run)
{
    const ConversionRequest& r = run.request;
    run.isExtraction = std::holds_alternative<MediaTask::ExtractAudio>(r.task.value());
    if (run.isExtraction && !run.info.hasAudio)
        return fail("preflight", kNoAudioText);
    if (!run.isExtraction && !run.info.videoCodec && !run.info.width)
        return fail("preflight", noVideoTrackText(run.info));

    const Trim trim = r.task.trim();
    if (auto refused = validateTrimAgainstDuration(trim.start, trim.end, run.info.durationSeconds))
        return std::unexpected(*refused);

    if (const auto* join = std::get_if<MediaTask::Join>(&r.task.value())) {
        if (!join->preset.options().trim.isEmpty())
            return fail("join", kJoinTrimText);
        auto kept = ClipSelection::keptRanges(join->ranges, run.info.durationSeconds, join->removing);
        if (!kept)
            return fail("join", message(kept.error()));
        run.keptRanges = std::move(*kept);
    }

    if (const auto* fastCut = run.fastCut()) {
        if (!run.plan) {
            // A source the probe could read but whose attributes could not be: its reason.
            if (!*run.stampBeforeProbe) {
                const auto reason = [](const auto& error) { return FastCut::PlanningError(error); };
                return fail("cut", FastCut::describe(std::visit(reason, run.stampBeforeProbe->error())));
            }
            auto planned = FastCut::planProbed(run.source, fastCut->trim, run.info, **run.stampBeforeProbe,
                                               r.tools.ffprobe, run.cancel,
                                               run.probedListing ? &*run.probedListing : nullptr);
            if (!planned)
                return std::unexpected(std::move(planned.error()));
            run.plan = std::move(*planned);
        }
        if (r.expectedFastCutPlan && !(*r.expectedFastCutPlan == *run.plan))
            return fail("cut", FastCut::message(FastCut::Failure::changed));
        run.warn(fastCutWarning(*run.plan));
    }
    return {};
}

// The test's stand-in for the share's removal, else the system's.
ShareRemove shareRemove(const ConversionJobHooks& hooks)
{
    if (!hooks.shareRemoveOverride)
        return {};
    return [remove = hooks.shareRemoveOverride](int folderFd, const std::string& name) -> base::SysResult<void> {
        if (int code = remove(folderFd, name); code != 0)
            return base::sysFailure("unlinkat", code);
        return {};
    };
}

// The test's stand-in for the share's rename, else the system's.
ShareRename shareRename(const ConversionJobHooks& hooks)
{
    if (!hooks.shareRenameOverride)
        return {};
    return [rename = hooks.shareRenameOverride](int fromFd, const std::string& from, int toFd,
                                                const std::string& to) -> base::SysResult<void> {
        if (int code = rename(fromFd, from, toFd, to); code != 0)
            return base::sysFailure("rename", code);
        return {};
    };
}

// The private folders the run works in and the partial file it produces into.
[[nodiscard]] std::expected<void, JobFailure> prepareFolders(RunContext& run)
{
    const ConversionRequest& r = run.request;
    run.expectedDuration =
        run.plan ? std::optional<double>(run.plan->end - run.plan->start) : r.task.expectedOutputDuration(run.info);
    run.naming = r.task.naming();
    // The name the run plans with; publication claims the first free one when it is done.
    const base::NumberedName names =
        outputFileName(run.source, run.naming.filenameSuffix, run.naming.fileExtension);
    run.firstCandidate = run.destinationFolder.shownPath(
        base::firstUntakenName(names, [&](const std::string& name) { return run.destinationFolder.nameTaken(name); })
            .value_or(names(1)));
    run.finalName = run.firstCandidate.filename().string();
    run.local = isLocalVolume(run.destination, run.overrides);
    run.networkShare = !run.local
        && (run.hooks.networkShareOverride ? run.hooks.networkShareOverride(run.destination)
                                           : isNetworkShare(run.destination));
    if (run.networkShare) {
        // Refused before anything is encoded when the share could replace a file.
        ShareRemove remove = shareRemove(run.hooks);
        auto can = checkShareCanPublish(run.destinationFolder.reach(), shareRename(run.hooks), remove);
        if (!can)
            return std::unexpected(std::move(can.error()));
        run.leftovers.shareProbes = std::move(*can);
        run.leftovers.shareRemove = std::move(remove);
    }

    run.workRoot = run.hooks.workRootOverride ? *run.hooks.workRootOverride
                                              : resolveWorkRootFromEnvironment(base::processEnvironment());
    removeStaleWorkDirectories(run.workRoot, std::chrono::system_clock::now(), kStaleWorkFolderSeconds);

    RunLeftovers& leftovers = run.leftovers;
    if (!run.local) {
        auto made = makeWorkDirectory(run.workRoot);
        if (!made)
            return std::unexpected(workFolderFailure(WorkFolderPurpose::networkCopy, made.error(), run.workRoot));
        leftovers.localWorkFolder = *made;
        leftovers.madeLocalWorkFolder = true;
        leftovers.own(*made);
        if (auto room = checkStartupDiskSpace(*made, run.source, run.callbacks.onWarning, run.overrides); !room)
            return std::unexpected(room.error());
    }
    if (run.preset && run.preset->options().format.isGif() && !leftovers.localWorkFolder) {
        auto made = makeWorkDirectory(run.workRoot);
        if (!made)
            return std::unexpected(workFolderFailure(WorkFolderPurpose::gifPasses, made.error(), run.workRoot));
        leftovers.gifWorkFolder = *made;
        leftovers.own(*made);
    }

    if (!run.networkShare) {
        PublicationNamespaceOptions stagingOptions;
        stagingOptions.workRoot = run.workRoot;
        stagingOptions.afterMade = run.hooks.stagingMadeHook;
        stagingOptions.record = &leftovers.stagingRecord;
        auto staging = makePublicationNamespace(run.destinationFolder, stagingOptions);
        if (!staging)
            return std::unexpected(stagingStepFailure(staging.error(), run.destination));
        // The tools and our own calls reach it through its descriptor, never by its name.
        run.staging = staging->path();
        leftovers.own(staging->fd());
        leftovers.staging = std::move(*staging);
    }

    run.share = run.local ? 1.0 : 0.9;
    removeStalePartialOutputs(run.destinationFolder.reach(), std::chrono::system_clock::now(), kStalePartialSeconds);
    leftovers.partial = leftovers.localWorkFolder.value_or(run.staging) / partialFileName(run.finalName);
    run.produced = *leftovers.partial;
    return {};
}

FastCut::BoundaryDecodes boundaryDecodes(const ConversionJobHooks& hooks)
{
    if (hooks.decodeBoundariesApart)
        return *hooks.decodeBoundariesApart ? FastCut::BoundaryDecodes::apart : FastCut::BoundaryDecodes::together;
    return FastCut::boundaryDecodesFor(base::readCpuLoad());
}

// The stream copy of a Fast cut, then its boundaries decoded strictly.
[[nodiscard]] std::expected<void, JobFailure> produceFastCut(RunContext& run)
{
    const FastCut::Plan& plan = *run.plan;
    const fs::path& produced = run.produced;
    auto arguments = plan.ffmpegArguments(run.source, produced, run.info.hasAudio, plan.start, plan.end);
    auto frames = run.steps.runStep("cut", run.request.tools.ffmpeg, arguments,
                                    {.expectedDuration = run.expectedDuration,
                                     .onProgress = run.callbacks.onProgress,
                                     .progressEnd = run.share});
    if (!frames)
        return std::unexpected(frames.error());
    if (*frames && **frames == 0)
        return fail("encode", kNoFramesText);
    run.phase(JobPhase::checkingCut);
    // The boundary decodes and the read-back's probe are independent: they run side by side,
    // each mostly ffmpeg's or ffprobe's start-up. The decodes' verdict comes first; the probe is
    // judged only once they passed, and stopped when they failed. The load is read before the
    // probe starts, which would count as busy.
    const FastCut::BoundaryDecodes decodes = boundaryDecodes(run.hooks);
    const base::CancelToken probeCancel = run.cancel.child();
    std::optional<std::expected<MediaInfo, MediaProbeError>> probed;
    bool decodeWhole = false;
    FastCut::BoundaryVerdicts verdicts;
    auto& [first, last] = verdicts;
    {
        // On the destination's volume the finished file goes to the disk while it is checked, so
        // the flush before publication finds nothing left to write.
        std::optional<std::jthread> flush;
        if (run.local)
            flush.emplace([&produced] { base::flushFileQuietly(produced.string()); });
        std::jthread readBackProbe([&] {
            probed = run.steps.probeOutput(produced, run.request.tools.ffprobe, kVerifyTimeoutSeconds, probeCancel);
        });
        verdicts = FastCut::checkBoundaries(run.steps, produced, decodes);
        decodeWhole = first && !last && !last.error().wasCancelled && last.error().exitCode;
        if (!first || (!last && !decodeWhole))
            probeCancel.cancel();
    }
    if (!first)
        return first;
    if (decodeWhole) {
        // A long cut must not be refused only for the time a whole decode takes.
        const double limit = std::max(kVerifyTimeoutSeconds, run.expectedDuration.value_or(0));
        if (auto whole = run.steps.verifyBoundaryDecode({}, {}, produced, limit); !whole)
            return whole;
    } else if (!last) {
        return last;
    }
    run.outputProbe = std::move(probed);
    return {};
}

// Produces the output into the partial file.
[[nodiscard]] std::expected<void, JobFailure> produce(RunContext& run)
{
    const ConversionRequest& r = run.request;
    if (const auto* extraction = std::get_if<MediaTask::ExtractAudio>(&r.task.value())) {
        auto arguments = FFmpegCommandBuilder::audioExtractionArguments(
            run.source, run.produced, extraction->options, r.inputPolicy == MediaInputPolicy::transcription);
        auto step = run.steps.runStep("ffmpeg", r.tools.ffmpeg, arguments,
                                      {.expectedDuration = run.expectedDuration,
                                       .onProgress = run.callbacks.onProgress,
                                       .progressEnd = run.share});
        if (!step)
            return std::unexpected(step.error());
        return {};
    }
    if (run.plan)
        return produceFastCut(run);
    return run.steps.encode(run.produced, run.preset->options(), run.info,
                            {.keptRanges = run.keptRanges,
                             .plannedOutput = run.firstCandidate,
                             .expectedDuration = run.expectedDuration,
                             .localWorkFolder = run.leftovers.localWorkFolder,
                             .gifWorkFolder = run.leftovers.gifWorkFolder,
                             .onWarning = run.callbacks.onWarning,
                             .onProgress = run.callbacks.onProgress,
                             .progressShare = run.share});
}

// The destination's path no longer names the folder the run began with: it is gone, or it
// was renamed away and made again. The staging folder went with the old one.
bool destinationGone(const RunContext& run)
{
    return !run.destinationFolder.stillAtItsPath();
}

// A failed production blamed on what the user can act on: a full startup disk, a vanished
// destination, a full destination, a destination whose drive became read-only.
JobFailure explainProductionFailure(const RunContext& run, JobFailure failure)
{
    if (failure.wasCancelled)
        return failure;
    std::optional<std::int64_t> room;
    if (!run.local)
        room = availableCapacity(*run.leftovers.localWorkFolder, run.overrides);
    const bool noSpace = toolRanOutOfSpace(failure.stderrTail);
    if ((room && *room < kMinimumFreeSpace) || (!run.local && noSpace))
        failure = JobFailure{"scratch", std::nullopt, std::string(kStartupDiskFullText), false};
    else if (destinationGone(run))
        failure = JobFailure{"destination", std::nullopt, std::string(kNoLongerAvailableText), false};
    else if (noSpace)
        // One line instead of ffmpeg's many about each write that failed. The partial file
        // lies in a hidden folder on the destination's volume: the user knows the destination.
        failure.stderrTail = diskFullNothingSavedText(run.destination);
    else if (run.local
             && (toolMetReadOnlyDrive(failure.stderrTail) || isReadOnlyVolume(run.destinationFolder.reach())))
        failure.stderrTail = readOnlyNothingSavedText(run.destination);
    return failure;
}

// Reads the finished file back.
[[nodiscard]] std::expected<void, JobFailure> readBack(RunContext& run)
{
    // On the destination's volume the finished file is published as it is: its data goes on its
    // way to the disk while it is read back, so the flush before publication finds little left.
    // A Fast cut's output was flushed during its boundary decodes.
    if (run.local && !run.outputProbe)
        base::startFileWriteback(run.produced.string());

    std::optional<double> outputDuration;
    const auto onOutputProbed = [&](const MediaInfo& output) {
        outputDuration = output.durationSeconds;
        if (run.callbacks.onOutputProbed)
            run.callbacks.onOutputProbed(output);
    };
    // A Fast cut's probe ran beside its boundary decodes.
    auto probed = run.outputProbe ? std::move(*run.outputProbe)
                                  : run.steps.probeOutput(run.produced, run.request.tools.ffprobe, kVerifyTimeoutSeconds);
    run.outputProbe.reset();
    auto refused = run.steps.judgeOutput(
        probed, run.isExtraction ? ExpectedOutputStream::audio : ExpectedOutputStream::video,
        run.plan ? std::optional<MediaInfo>(run.info) : std::nullopt, onOutputProbed);
    // A drive that turned read-only after the encode may fail the read-back, and would fail the
    // publication: either way the drive is the cause the user reads. Asked of our own folder on
    // it, never of the destination's name.
    if (!(refused && refused->wasCancelled) && run.local && isReadOnlyVolume(run.staging)) {
        JobFailure failure = refused.value_or(JobFailure{"destination", std::nullopt, {}, false});
        failure.stderrTail = readOnlyNothingSavedText(run.destination);
        return std::unexpected(std::move(failure));
    }
    if (refused)
        return std::unexpected(std::move(*refused));
    // A source rewritten while ffmpeg read it gives an output that decodes but is not the
    // source's; it is never published.
    if (!run.identity || !(base::SourceIdentity::read(run.source) == run.identity))
        return fail("verify", kConversionSourceChangedText);
    if (auto warning = shortOutputWarning(run.expectedDuration, outputDuration))
        run.warn(*warning);
    return {};
}

CopyStepOptions copyStepOptions(RunContext& run)
{
    CopyStepOptions options;
    options.cancel = run.cancel;
    options.onCopyingPhase = [&run] { run.phase(JobPhase::copyingToDestination); };
    options.onProgress = run.callbacks.onProgress;
    options.encodeShare = run.share;
    options.overrides = run.overrides;
    return options;
}

// The local encode copied into a hidden partial on the share, read back there, and renamed
// to a free name without replacing anything.
[[nodiscard]] std::expected<fs::path, JobFailure> publishToShare(RunContext& run)
{
    CopyStepOptions copyOptions = copyStepOptions(run);
    // Into the folder the run opened, by its descriptor, under a hidden name of ours.
    auto copied = copyIntoStaging(run.produced, run.destinationFolder.reach(), run.finalName, run.destination, copyOptions);
    if (!copied)
        return std::unexpected(copied.error());
    // The local file goes with the work folder; the one on the share is removed unless published.
    run.leftovers.partial = *copied;
    const auto copiedStatus = base::statAt(AT_FDCWD, copied->string(), AT_SYMLINK_NOFOLLOW);
    if (auto refused = run.steps.verifyOutput(
            *copied, run.isExtraction ? ExpectedOutputStream::audio : ExpectedOutputStream::video,
            run.request.tools.ffprobe, kVerifyTimeoutSeconds,
            run.plan ? std::optional<MediaInfo>(run.info) : std::nullopt, {}))
        return std::unexpected(std::move(*refused));
    if (run.hooks.prePublishHook)
        run.hooks.prePublishHook();
    auto published = publishOnShare({.partial = *copied,
                                     .source = run.source,
                                     .suffix = run.naming.filenameSuffix,
                                     .extension = run.naming.fileExtension,
                                     .folder = run.destinationFolder.reach(),
                                     .cancel = run.cancel,
                                     .rename = shareRename(run.hooks),
                                     .folderStillChosen = [&run] { return !destinationGone(run); }});
    if (!published && !published.error().wasCancelled && destinationGone(run))
        return fail("destination", kNoLongerAvailableText);
    if (!published)
        return std::unexpected(published.error());
    run.leftovers.partial.reset();
    const std::string name = published->filename().string();
    if (destinationGone(run)) {
        // Published into the folder the run began with, whose path names another by now.
        if (copiedStatus)
            (void)run.destinationFolder.removeOwnFile(name, *copiedStatus);
        return fail("destination", kNoLongerAvailableText);
    }
    if (run.callbacks.onProgress)
        run.callbacks.onProgress(1.0);
    return run.destinationFolder.shownPath(name);
}

// The destination checked again, the file copied there when it was made elsewhere, and
// published under a free name.
[[nodiscard]] std::expected<fs::path, JobFailure> publish(RunContext& run)
{
    if (run.cancel.isCancelled())
        return std::unexpected(JobFailure{"publish", std::nullopt, std::string(kCancelledText), true});
    if (destinationGone(run))
        return fail("destination", kNoLongerAvailableText);
    if (auto checked = checkDestination(run.destination, false, run.overrides); !checked) {
        // The same check as before the encode, but what failed now is the destination.
        JobFailure failure = std::move(checked.error());
        failure.step = "destination";
        return std::unexpected(std::move(failure));
    }
    if (run.networkShare)
        return publishToShare(run);

    if (!run.local) {
        CopyStepOptions copyOptions = copyStepOptions(run);
        auto copied = copyIntoStaging(run.produced, run.staging, run.finalName, run.destination, copyOptions);
        if (!copied)
            return std::unexpected(copied.error());
        run.leftovers.partial = *copied;
    }

    PublicationRequest request;
    request.file = *run.leftovers.partial;
    request.source = run.source;
    request.suffix = run.naming.filenameSuffix;
    request.extension = run.naming.fileExtension;
    request.destinationFolder = &run.destinationFolder;
    request.cancel = run.cancel;
    request.prePublishHook = run.hooks.prePublishHook;
    request.options.workRoot = run.workRoot;
    // The tools made the file ours alone; published, it is what a file the user made would be.
    // A copy made here for a drive of another kind has its own mode already.
    if (run.local)
        request.mode = 0666 & ~base::fileCreationMask();
    auto published = publishUnderFreeName(request);
    if (!published)
        return std::unexpected(published.error());

    if (run.callbacks.onProgress)
        run.callbacks.onProgress(1.0);
    return *published;
}

} // namespace

std::expected<fs::path, JobFailure> ConversionJob::runUnchecked(const JobCallbacks& callbacks)
{
    const ConversionRequest& r = m_request;
    RunContext run{.request = r,
                   .hooks = m_hooks,
                   .cancel = m_cancel,
                   .callbacks = callbacks,
                   .plannedCut = m_plannedCut,
                   .steps = JobSteps(r.source, r.tools, r.capabilityPolicy, m_cancel,
                                     m_hooks.encodeStallSeconds.value_or(JobSteps::kEncodeStallSeconds)),
                   .overrides = VolumeOverrides{m_hooks.localVolumeOverride, m_hooks.availableCapacityOverride},
                   .preset = r.task.preset()};

    for (auto stage : {refuseEncoder, checkPaths, probeSource, checkSourceAgainstTask, prepareFolders}) {
        if (auto done = stage(run); !done)
            return std::unexpected(std::move(done.error()));
    }
    if (auto produced = produce(run); !produced)
        return std::unexpected(explainProductionFailure(run, std::move(produced.error())));
    if (auto readOk = readBack(run); !readOk)
        return std::unexpected(std::move(readOk.error()));
    return publish(run);
}

} // namespace kestrova::engine
