// A frame export's whole road: refuse what cannot work before decoding, analyse in one pass,
// extract exactly the chosen frames into a private staging folder on the destination's volume,
// read everything back and publish the folder under a free name. Whatever happens, nothing the
// run made outlives it except the published folder.
#include "converter_engine/frame_export/frame_extraction_job.h"

#include "converter_engine/clip_selection.h"
#include "converter_engine/destination_checks.h"
#include "converter_engine/engine_texts.h"
#include "converter_engine/fast_cut.h"
#include "converter_engine/ffmpeg_command_builder.h"
#include "converter_engine/frame_export/analysis_ranges.h"
#include "converter_engine/frame_export/analysis_stream.h"
#include "converter_engine/frame_export/contact_sheet_loader.h"
#include "converter_engine/frame_export/frame_contact_sheets.h"
#include "converter_engine/frame_export/frame_export_files.h"
#include "converter_engine/made_folder_records.h"
#include "converter_engine/frame_export/frame_export_texts.h"
#include "converter_engine/frame_export/frame_passes.h"
#include "converter_engine/frame_export/seek_extraction.h"
#include "kestrova_base/threads/keep_alive_timer.h"
#include "converter_engine/publication.h"
#include "converter_engine/publication_staging.h"
#include "kestrova_base/files/source_identity.h"
#include "converter_engine/timecode.h"
#include "converter_engine/tool_failure_texts.h"
#include "converter_engine/work_folders.h"
#include "kestrova_base/files/destination_folder.h"
#include "kestrova_base/files/folder_owner.h"
#include "kestrova_base/files/free_name.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/text/path_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <exception>
#include <memory>
#include <thread>

namespace kestrova::engine {

namespace fs = std::filesystem;

namespace {

constexpr double kStaleWorkFolderSeconds = 21'600;
constexpr auto kKeepAliveInterval = std::chrono::seconds(240);
// Below this a window's analysis is short enough that one pass is as quick as ranges.
constexpr double kRangedAnalysisMinimumSeconds = 10;
constexpr double kListingMarginSeconds = 30;


std::unexpected<JobFailure> failJob(std::string_view step, std::string text)
{
    return std::unexpected(JobFailure{std::string(step), std::nullopt, std::move(text), false});
}

void removeQuietly(const fs::path& location)
{
    auto parent = base::openAt(AT_FDCWD, location.parent_path().string(), O_PATH | O_DIRECTORY);
    if (parent)
        (void)base::removeTreeAt(parent->get(), location.filename().string());
}

// What a failed seeking extraction wrote, before the whole window is decoded instead.
[[nodiscard]] std::expected<void, JobFailure> removeStills(int folderFd)
{
    auto names = base::listDirectory(folderFd);
    if (!names)
        return failJob("extraction", frameFolderClearText(base::errnoText(names.error().code)));
    for (const std::string& name : *names) {
        if (name == kMadeFolderTokenName)
            continue; // the folder's proof of being ours stays until it is published
        if (auto removed = base::unlinkAt(folderFd, name, 0); !removed && removed.error().code != ENOENT)
            return failJob("extraction",
                        frameFolderClearText(base::errnoText(removed.error().code)));
    }
    return {};
}

bool folderExists(const fs::path& folder)
{
    auto st = base::statAt(AT_FDCWD, folder.string(), 0);
    return st && S_ISDIR(st->st_mode);
}

} // namespace

// What one run made, undone in this order when the run ends: the timer, the unpublished
// staging folder, the work folder with its two links (never their targets), its owner lock.
// Outside the anonymous namespace: Run, which has linkage, holds one.
struct FrameRunLeftovers {
    std::optional<base::KeepAliveTimer> keepAlive;
    std::optional<base::HeldFolder> staging; // reached through its descriptor, never its name; kept once published
    MadeFolderRecord stagingRecord;          // the staging folder's proof, when it lies in the destination
    std::optional<fs::path> workFolder;
    base::UniqueFd workOwner;

    ~FrameRunLeftovers()
    {
        if (keepAlive)
            keepAlive->stop();
        if (staging)
            staging->remove();
        if (workFolder)
            removeQuietly(*workFolder);
    }
};

FrameExtractionJob::FrameExtractionJob(fs::path source, FrameExtractionOptions options,
                                       std::optional<fs::path> outputDirectory, Tools tools, FrameExtractionHooks hooks)
    : m_source(std::move(source))
    , m_options(std::move(options))
    , m_outputDirectory(std::move(outputDirectory))
    , m_tools(std::move(tools))
    , m_hooks(std::move(hooks))
{
}

void FrameExtractionJob::cancel(double graceSeconds)
{
    m_cancel.cancel(graceSeconds);
}

bool FrameExtractionJob::isCancelled() const
{
    return m_cancel.isCancelled();
}

// What the stages of one run share, filled in stage by stage.
struct FrameRunState {
    fs::path source;      // absolute, as the tools' texts name it
    fs::path destination; // where the folder is published
    // Opened once, at the start: everything made or renamed there goes through it.
    base::DestinationFolder destinationFolder;
    fs::path workRoot;
    FrameExtractionOptions options; // validated
    FastCut::SourceStamp stamp;
    std::optional<base::SourceIdentity> identity;

    fs::path work;  // the private work folder
    fs::path input; // the link through which the tools read the source
    MediaInfo info;
    double length = 0;
    double start = 0;
    double end = 0;
    double window = 0;
    bool trimmed = false;
    std::int64_t budget = 0;

    std::optional<FrameAnalysis> analysis;
    fs::path folder; // the staging folder's descriptor path, published at the end
    fs::path output; // the link through which ffmpeg writes into it
    std::vector<std::int64_t> pts;
    std::vector<ShowinfoParser::Frame> logged;
    std::optional<FrameManifest> manifest;
};

// The packet listing of an untrimmed source, run beside the probe: the ranges it serves need
// both. Given up (its ffprobe stopped) when not taken.
struct EarlyListing {
    explicit EarlyListing(const base::CancelToken& jobCancel) : cancel(jobCancel.child()) {}
    ~EarlyListing() { cancel.cancel(); }
    EarlyListing(const EarlyListing&) = delete;
    EarlyListing& operator=(const EarlyListing&) = delete;

    std::optional<PacketListing> take()
    {
        thread.join();
        return std::move(listing);
    }

    base::CancelToken cancel;
    std::optional<PacketListing> listing;
    std::jthread thread; // last: joined before the rest goes
};

class FrameExtractionJob::Run {
public:
    Run(const FrameExtractionJob& job, const FrameExtractionCallbacks& callbacks)
        : m_job(job), m_callbacks(callbacks), m_warnings(callbacks.onWarning)
    {
    }

    std::expected<FrameExtractionResult, JobFailure> run();

private:
    [[nodiscard]] std::expected<FrameExtractionResult, JobFailure> runSteps();
    [[nodiscard]] std::expected<void, JobFailure> preflight();
    [[nodiscard]] std::expected<void, JobFailure> prepareWorkFolder();
    [[nodiscard]] std::expected<void, JobFailure> probeWindow();
    [[nodiscard]] std::expected<void, JobFailure> analyse();
    bool mayAnalyseInRanges() const;
    std::optional<AnalysisRangePlan> analysisRangePlan();
    [[nodiscard]] std::expected<void, JobFailure> prepareStaging();
    [[nodiscard]] std::expected<void, JobFailure> extract();
    std::optional<SeekPlan> seekPlan() const;
    [[nodiscard]] std::expected<std::optional<std::vector<ShowinfoParser::Frame>>, JobFailure> extractBySeeking();
    [[nodiscard]] std::expected<std::vector<ShowinfoParser::Frame>, JobFailure> extractWholeWindow();
    [[nodiscard]] std::expected<void, JobFailure> writeManifest();
    [[nodiscard]] std::expected<FrameExtractionResult, JobFailure> publish();

    // Where a tool that ran out of space most likely wrote: the destination, unless it has room
    // and the work root has none.
    fs::path fullDrivesFolder() const
    {
        const auto capacity = m_job.m_hooks.availableCapacityOverride;
        const auto roomIn = [&](const fs::path& folder) {
            return capacity ? capacity(folder) : availableCapacity(folder);
        };
        const auto destinationRoom = roomIn(m_state.destination);
        const auto workRoom = m_state.workRoot.empty() ? std::nullopt : roomIn(m_state.workRoot);
        if (destinationRoom && *destinationRoom >= kMinimumFreeSpace && workRoom && *workRoom < kMinimumFreeSpace)
            return m_state.workRoot;
        return m_state.destination;
    }

    // The destination's path no longer names the folder the run began with: it is gone, or
    // it was renamed away and made again.
    bool destinationGone() const
    {
        return !m_state.destinationFolder.stillAtItsPath();
    }

    void phase(FrameExtractionPhase value) const
    {
        if (m_callbacks.onPhase)
            m_callbacks.onPhase(value);
    }

    PassContext passContext() const
    {
        return PassContext{m_job.m_tools.ffmpeg, m_job.m_cancel, m_job.m_hooks.stallSeconds};
    }

    const FrameExtractionJob& m_job;
    const FrameExtractionCallbacks& m_callbacks;
    FrameWarningList m_warnings;
    FrameRunLeftovers m_leftovers;
    std::optional<fs::path> m_workInput; // the link, once made: failure texts name the source instead
    FrameRunState m_state;
    std::unique_ptr<EarlyListing> m_earlyListing;
};

std::expected<FrameExtractionResult, JobFailure> FrameExtractionJob::Run::run()
{
    auto result = runSteps();
    // Once the frames folder exists, a destination gone since explains whatever failed: the
    // tools' own words would name a hidden folder the user never saw.
    if (!result && !result.error().wasCancelled && m_leftovers.staging && destinationGone())
        return failJob("destination", std::string(kNoLongerAvailableText));
    // The frames lie on the destination's drive: a tool that ran out of room there, or found it
    // turned read-only, says so once. Room that ran out beside the work folder instead, on a
    // full home drive, is named there.
    if (!result && !result.error().wasCancelled && toolRanOutOfSpace(result.error().stderrTail))
        result.error().stderrTail = diskFullNothingSavedText(fullDrivesFolder());
    else if (!result && !result.error().wasCancelled && m_leftovers.staging
             && (toolMetReadOnlyDrive(result.error().stderrTail)
                 || isReadOnlyVolume(m_state.destinationFolder.reach())))
        result.error().stderrTail = readOnlyNothingSavedText(m_state.destination);
    // The tools name the link they were given; the user knows only their own file.
    if (!result && m_workInput) {
        std::string& text = result.error().stderrTail;
        const std::string link = m_workInput->string();
        const std::string source = base::pathText(fs::absolute(m_job.m_source).lexically_normal());
        for (auto at = text.find(link); at != std::string::npos; at = text.find(link, at + source.size()))
            text.replace(at, link.size(), source);
    }
    return result;
}

std::expected<FrameExtractionResult, JobFailure> FrameExtractionJob::Run::runSteps()
{
    for (auto stage : {&Run::preflight, &Run::prepareWorkFolder, &Run::probeWindow, &Run::analyse,
                       &Run::prepareStaging, &Run::extract, &Run::writeManifest}) {
        if (auto done = (this->*stage)(); !done)
            return std::unexpected(std::move(done.error()));
    }
    return publish();
}

// Nothing is created yet.
std::expected<void, JobFailure> FrameExtractionJob::Run::preflight()
{
    const FrameExtractionHooks& hooks = m_job.m_hooks;
    FrameRunState& run = m_state;
    run.source = fs::absolute(m_job.m_source).lexically_normal();
    auto validated = m_job.m_options.validated();
    if (!validated)
        return failJob("preflight", std::string(message(validated.error())));
    run.options = std::move(*validated);
    if (auto overlong = refuseOverlongPath(run.source))
        return std::unexpected(std::move(*overlong));
    run.destination = m_job.m_outputDirectory ? fs::absolute(*m_job.m_outputDirectory).lexically_normal()
                                              : run.source.parent_path();
    if (auto checked = checkFrameDestination(run.destination, run.options.maxFrames, hooks.availableCapacityOverride);
        !checked)
        return std::unexpected(checked.error());
    auto opened = base::DestinationFolder::open(run.destination);
    if (!opened) {
        if (!folderExists(run.destination))
            return failJob("destination", std::string(kNoLongerAvailableText));
        const int code = opened.error().code;
        return std::unexpected(JobFailure{"destination", code, saveFailedText(code, run.destination), false});
    }
    run.destinationFolder = std::move(*opened);
    run.workRoot =
        hooks.workRootOverride ? *hooks.workRootOverride : resolveWorkRootFromEnvironment(base::processEnvironment());
    removeStaleWorkDirectories(run.workRoot, std::chrono::system_clock::now(), kStaleWorkFolderSeconds);
    // Frames folders of crashed exports, only those proved ours.
    (void)sweepProvenLeftovers(run.workRoot, run.destinationFolder.fd(), std::chrono::system_clock::now());
    auto stamp = FastCut::SourceStamp::read(run.source);
    if (!stamp)
        return failJob("probe", std::string(kUnreadableSourceText));
    run.stamp = std::move(*stamp);
    run.identity = base::SourceIdentity::read(run.source);
    return {};
}

// The work folder: owned from its creation, so no other export's sweep takes it meanwhile.
std::expected<void, JobFailure> FrameExtractionJob::Run::prepareWorkFolder()
{
    FrameRunState& run = m_state;
    auto work = makeWorkDirectory(run.workRoot);
    // Without /proc the work root is refused too: that cause, not the ways a folder can be unsafe.
    if (!work && procFdsMissing())
        return failJob("scratch", noProcWorkFolderText(run.workRoot));
    if (!work)
        return failJob("scratch",
                    std::string(kNoPrivateWorkingFolderText) + folderProblemText(work.error(), run.workRoot));
    run.work = *work;
    m_leftovers.workFolder = *work;
    if (auto owner = base::claimFolderOwnership(*work))
        m_leftovers.workOwner = std::move(*owner);
    run.input = *work / "input";
    if (::symlink(run.source.c_str(), run.input.c_str()) != 0)
        return failJob("scratch", workingFolderText(base::errnoText(errno)));
    m_workInput = run.input;
    return {};
}

// Probe and window.
std::expected<void, JobFailure> FrameExtractionJob::Run::probeWindow()
{
    FrameRunState& run = m_state;
    const FrameExtractionOptions& options = run.options;
    if (!options.trim.start && !options.trim.end && mayAnalyseInRanges()) {
        m_earlyListing = std::make_unique<EarlyListing>(m_job.m_cancel);
        m_earlyListing->thread = std::jthread([this, early = m_earlyListing.get()] {
            early->listing = listVideoPackets(m_job.m_tools.ffprobe, m_state.input, early->cancel);
        });
    }
    auto probed = probeFrameSource(run.input, m_job.m_tools.ffprobe, m_job.m_cancel);
    if (!probed)
        return std::unexpected(probed.error());
    run.info = std::move(*probed);
    const MediaInfo& info = run.info;
    if (!info.width || !info.height)
        return failJob("probe", std::string(kNoVideoForFramesText));
    std::optional<double> length;
    for (const auto& value : {info.durationSeconds, info.videoDuration}) {
        if (value && (!length || *value > *length))
            length = value;
    }
    if (!length || !std::isfinite(*length) || !(*length > 0))
        return failJob("probe", std::string(kUnknownLengthText));
    run.length = *length;
    if (m_callbacks.onSourceProbed)
        m_callbacks.onSourceProbed(info);
    if (info.isHDR)
        m_warnings.record(FrameWarning::hdrNotToneMapped);
    if (auto refused = validateTrimAgainstDuration(options.trim.start, options.trim.end, *length))
        return std::unexpected(*refused);
    const auto seconds = [](const std::optional<std::string>& text) -> std::optional<double> {
        return text ? parseTimecodeSeconds(*text) : std::nullopt;
    };
    run.start = seconds(options.trim.start).value_or(0);
    run.end = std::min(seconds(options.trim.end).value_or(*length), *length);
    run.window = run.end - run.start;
    run.trimmed = options.trim.start || options.trim.end;
    if (run.window > maximumWindowSeconds)
        return failJob("trim", std::string(kWindowTooLongText));
    if (!(run.window > 0) || !std::isfinite(run.window))
        return failJob("trim", std::string(kNoFramesDecodedText));
    if (options.maxFrames) {
        run.budget = *options.maxFrames;
    } else {
        run.budget = FrameExtractionOptions::automaticMaxFrames(run.window);
        if (auto room = checkFrameFreeSpace(run.destination, run.budget, m_job.m_hooks.availableCapacityOverride);
            !room)
            return std::unexpected(room.error());
    }
    return {};
}

std::expected<void, JobFailure> FrameExtractionJob::Run::analyse()
{
    const FrameExtractionHooks& hooks = m_job.m_hooks;
    FrameRunState& run = m_state;
    phase(FrameExtractionPhase::analyzing);
    AnalysisStream::Configuration configuration;
    configuration.mode = run.options.mode;
    configuration.maxFrames = run.budget;
    configuration.memoryLimitBytes = hooks.analysisMemoryLimitBytes;
    configuration.window = run.window;
    if (m_callbacks.onProgress) {
        // A whole pass after failed ranges starts again from the beginning; progress never goes back.
        configuration.onProgress = [onProgress = m_callbacks.onProgress,
                                    shown = std::make_shared<double>(-1.0)](std::optional<double> fraction) {
            if (fraction && *fraction <= *shown)
                return;
            if (fraction)
                *shown = *fraction;
            onProgress(fraction);
        };
    }
    configuration.lineHook = hooks.analysisLineHook;
    configuration.noProgressTimeout = hooks.analysisNoProgressTimeout;
    configuration.preludeTimeout = hooks.analysisPreludeTimeout;
    std::optional<AnalysisStream> stream;
    bool ranged = false;
    if (const auto plan = analysisRangePlan()) {
        stream.emplace(configuration);
        auto ranges = runAnalysisRanges(passContext(), *plan, configuration, *stream);
        if (!ranges)
            return std::unexpected(ranges.error());
        ranged = *ranges;
    }
    if (!ranged) {
        stream.emplace(std::move(configuration));
        const ArgumentList analysisArguments = FFmpegCommandBuilder::frameAnalysisArguments(
            run.input, run.start, run.window, static_cast<int>(AnalysisStream::kGridLongEdge), run.info.videoCodec);
        if (auto pass = runAnalysisPass(passContext(), analysisArguments, *stream); !pass)
            return std::unexpected(pass.error());
    }
    if (hooks.analysisHook)
        hooks.analysisHook(ranged);
    auto analysed = stream->finish(run.trimmed ? std::nullopt : run.info.videoFrameCount, run.trimmed);
    if (!analysed)
        return failJob("analysis", analysed.error());
    run.analysis = std::move(*analysed);
    for (FrameWarning warning : run.analysis->selection.warnings)
        m_warnings.record(warning);
    if (run.analysis->selection.frames.empty())
        return failJob("analysis", std::string(kNoFramesDecodedText));
    return {};
}

// Whether this machine and the test hooks let the analysis run in ranges at all.
bool FrameExtractionJob::Run::mayAnalyseInRanges() const
{
    const std::optional<bool> wanted = m_job.m_hooks.rangedAnalysis;
    return wanted ? *wanted : analysisRangesInFlight() >= 2;
}

// Ranges side by side where the container seeks exactly and the window is long enough to pay
// for the packet listing and the extra start-ups.
std::optional<AnalysisRangePlan> FrameExtractionJob::Run::analysisRangePlan()
{
    const FrameRunState& run = m_state;
    const std::unique_ptr<EarlyListing> early = std::move(m_earlyListing);
    const bool force = m_job.m_hooks.rangedAnalysis.value_or(false);
    if (!mayAnalyseInRanges() || !seekableContainer(run.info.container) || run.info.width.value_or(0) <= 0
        || run.info.height.value_or(0) <= 0 || (!force && !(run.window >= kRangedAnalysisMinimumSeconds)))
        return std::nullopt;
    const std::size_t inFlight = analysisRangesInFlight();
    // A short window of a long file: only its packets, with a margin for the container's start
    // time (a listing that misses the window gives no ranges).
    std::optional<std::pair<double, double>> span;
    if (run.trimmed)
        span.emplace(run.start - kListingMarginSeconds, run.start + run.window + kListingMarginSeconds);
    auto listing = early ? early->take() : listVideoPackets(m_job.m_tools.ffprobe, run.input, m_job.m_cancel, span);
    if (!listing)
        return std::nullopt;
    const std::int64_t longEdge = std::max(*run.info.width, *run.info.height);
    const std::int64_t shortEdge = std::min(*run.info.width, *run.info.height);
    const std::int64_t gridLong = std::min(longEdge, AnalysisStream::kGridLongEdge);
    const std::int64_t gridBytes = gridLong * std::max<std::int64_t>(1, (gridLong * shortEdge + longEdge - 1) / longEdge);
    const ArgumentList seek = FFmpegCommandBuilder::seekArguments(run.start);
    return planAnalysisRanges({.input = run.input,
                               .listing = std::move(*listing),
                               .startText = seek.empty() ? std::string() : seek.back(),
                               .windowSeconds = run.window,
                               .inFlight = inFlight,
                               .gridBytes = gridBytes,
                               .frameCost = std::max<std::int64_t>(
                                   1, *run.info.width * *run.info.height / kPixelsPerCostByte),
                               .longestEdge = static_cast<int>(AnalysisStream::kGridLongEdge),
                               .sourceVideoCodec = run.info.videoCodec,
                               .force = force});
}

// Staging folder on the destination's volume, kept fresh while the run lasts.
std::expected<void, JobFailure> FrameExtractionJob::Run::prepareStaging()
{
    const FrameExtractionHooks& hooks = m_job.m_hooks;
    FrameRunState& run = m_state;
    phase(FrameExtractionPhase::extracting);
    PublicationNamespaceOptions stagingOptions;
    stagingOptions.volumeCheck = hooks.privacyUnenforceableOverride;
    // On the work root's volume the staging folder is made inside the run's own work folder:
    // that folder's owner record then covers it, so a sweep after a crash takes both at once,
    // while the staging folder itself holds nothing but frames until it is renamed into place.
    stagingOptions.workRoot = run.work;
    stagingOptions.kind = StagingKind::frames;
    stagingOptions.afterMade = hooks.stagingMadeHook;
    stagingOptions.record = &m_leftovers.stagingRecord;
    stagingOptions.recordRoot = run.workRoot;
    auto staging = makePublicationNamespace(run.destinationFolder, stagingOptions);
    if (!staging) {
        const JobFailure failure = stagingStepFailure(staging.error(), run.destination);
        // A frames folder the destination refused for a reason of its own: the frames' words,
        // the reason and where. A gone destination, a name another took or no /proc: theirs.
        const auto* sys = std::get_if<base::SysError>(&staging.error());
        if (sys && failure == privateFolderFailure(*sys, run.destination))
            return failJob("scratch", frameFolderCreateText(folderErrorText(*sys, run.destination)));
        return std::unexpected(failure);
    }
    // The tools and our own calls reach it through its descriptor, never by its name.
    run.folder = staging->path();
    m_leftovers.staging = std::move(*staging);
    m_leftovers.keepAlive.emplace(kKeepAliveInterval, [folder = run.folder, workFolder = run.work] {
        touchModificationDate(folder);
        touchModificationDate(workFolder);
    });
    run.output = run.work / "out";
    if (::symlink(run.folder.c_str(), run.output.c_str()) != 0)
        return failJob("scratch", workingFolderText(base::errnoText(errno)));
    if (hooks.betweenPassesHook)
        hooks.betweenPassesHook();
    return {};
}

// Extraction and checks.
std::expected<void, JobFailure> FrameExtractionJob::Run::extract()
{
    FrameRunState& run = m_state;
    for (const auto& selected : run.analysis->selection.frames)
        run.pts.push_back(selected.frame.pts);
    auto seeked = extractBySeeking();
    if (!seeked)
        return std::unexpected(seeked.error());
    const bool bySeeking = seeked->has_value();
    if (!bySeeking) {
        auto whole = extractWholeWindow();
        if (!whole)
            return std::unexpected(whole.error());
        seeked->emplace(std::move(*whole));
    }
    if (m_job.m_hooks.extractionHook)
        m_job.m_hooks.extractionHook(bySeeking);
    if (auto now = FastCut::SourceStamp::read(run.source); !now || !(*now == run.stamp) || !run.identity
                                                          || !(base::SourceIdentity::read(run.source) == run.identity))
        return failJob("extraction", std::string(kFramesSourceChangedText));
    if (auto verified = verifyFrames(run.folder, std::int64_t(run.pts.size()), run.options.format); !verified)
        return std::unexpected(verified.error());
    run.logged = std::move(**seeked);
    return {};
}

std::optional<SeekPlan> FrameExtractionJob::Run::seekPlan() const
{
    const FrameRunState& run = m_state;
    const std::optional<bool> wanted = m_job.m_hooks.seekingExtraction;
    if ((wanted && !*wanted) || !seekableContainer(run.info.container))
        return std::nullopt;
    const ArgumentList seek = FFmpegCommandBuilder::seekArguments(run.start);
    return planSeekExtraction({.stills = run.pts,
                               .keyframes = run.analysis->keyframes,
                               .keyframesDense = run.analysis->keyframesDense,
                               .timeBase = run.analysis->timeBase,
                               .startText = seek.empty() ? std::string() : seek.back(),
                               .windowSeconds = run.window,
                               .frameWidth = run.info.width.value_or(0),
                               .frameHeight = run.info.height.value_or(0),
                               .force = wanted.value_or(false),
                               .parallelPasses = seekParallelPasses()});
}

// The stills by seeking, or nothing when the plan says no or the seeking passes did not give
// exactly the chosen frames: then what they wrote is removed and the whole window is decoded.
std::expected<std::optional<std::vector<ShowinfoParser::Frame>>, JobFailure>
FrameExtractionJob::Run::extractBySeeking()
{
    const FrameRunState& run = m_state;
    const auto plan = seekPlan();
    if (!plan)
        return std::nullopt;
    auto seeked = runSeekExtraction(passContext(), *plan,
                                    {.input = run.input,
                                     .longestEdge = static_cast<int>(run.options.maxSize),
                                     .png = run.options.format == FrameImageFormat::png,
                                     .outputFolder = run.output,
                                     .sourceVideoCodec = run.info.videoCodec,
                                     .maximumLongEdge = run.options.maxSize,
                                     .onProgress = m_callbacks.onProgress});
    if (seeked)
        return std::move(*seeked);
    if (seeked.error().wasCancelled || m_job.m_cancel.isCancelled())
        return std::unexpected(seeked.error());
    if (auto removed = removeStills(m_leftovers.staging->fd()); !removed)
        return std::unexpected(removed.error());
    return std::nullopt;
}

std::expected<std::vector<ShowinfoParser::Frame>, JobFailure> FrameExtractionJob::Run::extractWholeWindow()
{
    const FrameRunState& run = m_state;
    const FrameExtractionOptions& options = run.options;
    ExtractionStream extraction(options.maxSize, m_callbacks.onProgress, run.window);
    const ArgumentList extractionArguments =
        FFmpegCommandBuilder::frameExtractionArguments({.input = run.input,
                                                        .startSeconds = run.start,
                                                        .endSeconds = run.window,
                                                        .timestamps = run.pts,
                                                        .longestEdge = static_cast<int>(options.maxSize),
                                                        .png = options.format == FrameImageFormat::png,
                                                        .outputFolder = run.output,
                                                        .sourceVideoCodec = run.info.videoCodec});
    if (auto pass = runExtractionPass(passContext(), extractionArguments, extraction); !pass)
        return std::unexpected(pass.error());
    if (auto checked = checkExtraction(extraction, run.pts); !checked)
        return std::unexpected(checked.error());
    return extraction.collected();
}

// The manifest's records, the contact sheets (which never fail the export) and the manifest file.
std::expected<void, JobFailure> FrameExtractionJob::Run::writeManifest()
{
    const FrameExtractionHooks& hooks = m_job.m_hooks;
    FrameRunState& run = m_state;
    const FrameExtractionOptions& options = run.options;
    const FrameAnalysis& analysis = *run.analysis;
    const MediaInfo& info = run.info;
    const double start = run.start;
    const bool ownerOnly = true; // the namespace is always private when it was made
    const bool probePortrait = *info.width < *info.height;
    const bool gridPortrait = analysis.gridWidth < analysis.gridHeight;
    const std::int64_t width = probePortrait == gridPortrait ? *info.width : *info.height;
    const std::int64_t height = probePortrait == gridPortrait ? *info.height : *info.width;
    auto sourceRecord = FrameManifest::Source::make({.location = m_job.m_source,
                                                     .bytes = run.stamp.bytes,
                                                     .modified = run.stamp.modified,
                                                     .durationSeconds = run.length,
                                                     .width = width,
                                                     .height = height,
                                                     .videoCodec = info.videoCodec});
    const auto& logged = run.logged;
    std::vector<FrameManifest::Frame> frames;
    for (std::size_t i = 0; i < analysis.selection.frames.size(); ++i) {
        const auto& selected = analysis.selection.frames[i];
        const auto index = std::int64_t(i) + 1;
        const double time = roundToMicroseconds(start + selected.frame.time);
        frames.push_back(FrameManifest::Frame::make({.index = index,
                                                     .file = FrameManifest::frameFileName(index, time, options.format),
                                                     .time = time,
                                                     .pts = selected.frame.pts,
                                                     .timeBase = analysis.timeBase,
                                                     .width = logged[i].width,
                                                     .height = logged[i].height,
                                                     .reason = selected.reason,
                                                     .changedCells = selected.changedCells,
                                                     .holdsUntil = start + selected.holdsUntil,
                                                     .followingSpanPruned = selected.followingSpanPruned}));
    }
    for (const auto& frame : frames) {
        if (!(start - 0.000001 <= frame.time && frame.time <= frame.holdsUntil + 0.000001
              && frame.holdsUntil <= run.end + 0.000001))
            return failJob("verify", std::string(kOutsideRangeText));
    }

    std::optional<std::vector<FrameManifest::Sheet>> sheets;
    if (options.contactSheet) {
        const ContactSheetRenderer render = [&](const std::vector<FrameManifest::Frame>& shown)
            -> std::optional<std::string> {
            if (hooks.contactSheetOverride)
                return hooks.contactSheetOverride();
            return ContactSheet::drawWithModule(shown, run.folder, options.format);
        };
        ContactSheetRun sheetRun = writeContactSheets(frames, m_leftovers.staging->fd(), ownerOnly, render);
        if (sheetRun.skipped)
            m_warnings.record(FrameWarning::contactSheetSkipped);
        else if (!sheetRun.written.empty())
            sheets = std::move(sheetRun.written);
    }

    const auto kept = std::int64_t(frames.size()); // before the list is moved into the manifest
    FrameManifest manifest = FrameManifest::make(
        {.source = std::move(sourceRecord),
         .window = FrameManifest::Window::make(start, run.end),
         .decodedUntil = start + analysis.selection.decodedUntil,
         .settings = FrameManifest::Settings::make(FrameExtractionOptions{options.mode, run.budget, options.maxSize,
                                                                          options.format, options.trim,
                                                                          options.contactSheet},
                                                   FrameAnalysisSettings::defaults()),
         .summary = FrameManifest::Summary{analysis.selection.candidates, kept, analysis.selection.prunedByBudget},
         .frames = std::move(frames),
         .warnings = m_warnings.warnings()});
    manifest.contactSheets = std::move(sheets);
    if (auto written = writeFrameManifest(run.folder, manifest, options.format, ownerOnly, run.destination); !written)
        return std::unexpected(written.error());
    run.manifest = std::move(manifest);
    return {};
}

// Published under a free name beside the source's other exports.
std::expected<FrameExtractionResult, JobFailure> FrameExtractionJob::Run::publish()
{
    const FrameExtractionHooks& hooks = m_job.m_hooks;
    const base::DestinationFolder& destination = m_state.destinationFolder;
    if (hooks.prePublishHook)
        hooks.prePublishHook();
    if (m_job.m_cancel.isCancelled())
        return std::unexpected(JobFailure{"publish", std::nullopt, std::string(kCancelledText), true});
    if (destinationGone())
        return failJob("destination", std::string(kNoLongerAvailableText));
    phase(FrameExtractionPhase::publishing);
    if (hooks.publishClaimHook)
        hooks.publishClaimHook();
    int renameError = 0;
    base::HeldFolder& staging = *m_leftovers.staging;
    // Published without its proof: renamed back to a hidden name by anyone, it is never swept.
    (void)forgetMadeFolderToken(staging.fd());
    auto claimed = base::claimFreeName({
        .candidate = base::NumberedName{publishedStem(m_job.m_source),
                                            std::string(FrameExtractionOptions::folderSuffix), ""},
        .isTaken =
            [&](const std::string& name) { return destination.nameTaken(name); },
        .claim =
            [&](const std::string& name) {
                // Into the folder the run began with, and only while its path still names it.
                if (destinationGone()) {
                    renameError = ESTALE;
                    return base::NameClaim::failed;
                }
                // By the staging folder's descriptor: a name in the destination that is no longer
                // ours is never moved.
                const auto renamed = staging.renameTo(destination.fd(), name, hooks.renameExclOverride);
                renameError = renamed ? 0 : renamed.error().code;
                return renamed ? base::NameClaim::claimed
                    : renameError == EEXIST ? base::NameClaim::taken
                                            : base::NameClaim::failed;
            },
        .maximumClaims = kMaximumPublishAttempts,
    });
    // Renamed into the folder the run began with, whose path names another by now: the frames
    // stay there under its new name, never moved again, and no path is reported.
    if (claimed && destinationGone())
        return failJob("destination", std::string(kNoLongerAvailableText));
    if (claimed) {
        m_leftovers.keepAlive->stop();
        staging.keep();
        if (m_callbacks.onProgress)
            m_callbacks.onProgress(1.0);
        return FrameExtractionResult{destination.shownPath(*claimed), std::move(*m_state.manifest)};
    }
    if (claimed.error() == base::FreeNameFailure::exhausted)
        return failJob("publish", noFreeFolderNameText(kMaximumPublishAttempts));
    if (destinationGone())
        return failJob("destination", std::string(kNoLongerAvailableText));
    const int code = claimed.error() == base::FreeNameFailure::invalidName ? EINVAL : renameError;
    return std::unexpected(JobFailure{"publish", code, saveFailedText(code, m_state.destination), false});
}

std::expected<FrameExtractionResult, JobFailure> FrameExtractionJob::run(const FrameExtractionCallbacks& callbacks)
{
    // Whatever the run made is removed by its leftovers while the exception unwinds.
    try {
        return Run(*this, callbacks).run();
    } catch (const std::exception& error) {
        return std::unexpected(JobFailure{"internal", std::nullopt, unexpectedErrorText(error.what()),
                                          m_cancel.isCancelled()});
    } catch (...) {
        return std::unexpected(JobFailure{"internal", std::nullopt, std::string(kUnexpectedErrorText), m_cancel.isCancelled()});
    }
}

} // namespace kestrova::engine
