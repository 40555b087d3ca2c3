// A frame export's whole road: refuse what cannot work before decoding, analyse in one pass,
// extract exactly the chosen frames into a private staging folder on the destination's volume,
// read everything back and publish the folder under a free name. Whatever happens, nothing the
// run made outlives it except the published folder.
#include "converter_engine/frame_export/frame_extraction_job.h"

#include "converter_engine/clip_selection.h"
#include "converter_engine/destination_checks.h"
#include "converter_engine/fast_cut.h"
#include "converter_engine/ffmpeg_command_builder.h"
#include "converter_engine/frame_contact_sheets.h"
#include "converter_engine/frame_export/analysis_stream.h"
#include "converter_engine/frame_export/contact_sheet_loader.h"
#include "converter_engine/frame_export/frame_export_files.h"
#include "converter_engine/frame_export/frame_passes.h"
#include "converter_engine/keep_alive_timer.h"
#include "converter_engine/number_text.h"
#include "converter_engine/path_text.h"
#include "converter_engine/platform/folder_owner.h"
#include "converter_engine/platform/sys_file.h"
#include "converter_engine/publication.h"
#include "converter_engine/publication_staging.h"
#include "converter_engine/source_identity.h"
#include "converter_engine/timecode.h"
#include "converter_engine/work_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <exception>

namespace kestrova::engine {

namespace fs = std::filesystem;

namespace {

constexpr double kStaleWorkFolderSeconds = 21'600;
constexpr double kStalePublicationSeconds = 3'600;
constexpr auto kKeepAliveInterval = std::chrono::seconds(240);

constexpr std::string_view kUnreadableSourceText = "The video can't be read: it is missing or not a regular file.";
constexpr std::string_view kNoVideoText = "This file has no video to take frames from.";
constexpr std::string_view kUnknownLengthText =
    "The video's length is unknown, so its frames can't be placed in time.";
constexpr std::string_view kWindowTooLongText =
    "Frames can be taken from at most 6 hours of video at a time. Choose a shorter range with the trim options.";
constexpr std::string_view kSourceChangedText = "The video changed while frames were being taken. Try again.";
constexpr std::string_view kOutsideRangeText = "A frame's time fell outside the requested range. Nothing was saved.";

std::unexpected<JobFailure> fail(std::string_view step, std::string text)
{
    return std::unexpected(JobFailure{std::string(step), std::nullopt, std::move(text), false});
}

void removeQuietly(const fs::path& location)
{
    auto parent = platform::openAt(AT_FDCWD, location.parent_path().string(), O_PATH | O_DIRECTORY);
    if (parent)
        (void)platform::removeTreeAt(parent->get(), location.filename().string());
}

bool folderExists(const fs::path& folder)
{
    auto st = platform::statAt(AT_FDCWD, folder.string(), 0);
    return st && S_ISDIR(st->st_mode);
}

// What one run made, undone in this order when the run ends: the timer, the unpublished
// staging folder, the work folder with its two links (never their targets), its owner lock.
struct RunLeftovers {
    std::optional<KeepAliveTimer> keepAlive;
    std::optional<fs::path> staging;
    bool published = false;
    std::optional<fs::path> workFolder;
    platform::UniqueFd workOwner;

    ~RunLeftovers()
    {
        if (keepAlive)
            keepAlive->stop();
        if (staging && !published)
            removeQuietly(*staging);
        if (workFolder)
            removeQuietly(*workFolder);
    }
};

} // namespace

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

class FrameExtractionJob::Run {
public:
    Run(const FrameExtractionJob& job, const FrameExtractionCallbacks& callbacks)
        : m_job(job), m_callbacks(callbacks), m_warnings(callbacks.onWarning)
    {
    }

    std::expected<FrameExtractionResult, JobFailure> run();

private:
    std::expected<FrameExtractionResult, JobFailure> runSteps();

    void phase(FrameExtractionPhase value) const
    {
        if (m_callbacks.onPhase)
            m_callbacks.onPhase(value);
    }

    const FrameExtractionJob& m_job;
    const FrameExtractionCallbacks& m_callbacks;
    FrameWarningList m_warnings;
    RunLeftovers m_leftovers;
    std::optional<fs::path> m_workInput; // the link through which the tools read the source
};

std::expected<FrameExtractionResult, JobFailure> FrameExtractionJob::Run::run()
{
    auto result = runSteps();
    // The tools name the link they were given; the user knows only their own file.
    if (!result && m_workInput) {
        std::string& text = result.error().stderrTail;
        const std::string link = m_workInput->string();
        const std::string source = pathText(fs::absolute(m_job.m_source).lexically_normal());
        for (auto at = text.find(link); at != std::string::npos; at = text.find(link, at + source.size()))
            text.replace(at, link.size(), source);
    }
    return result;
}

std::expected<FrameExtractionResult, JobFailure> FrameExtractionJob::Run::runSteps()
{
    const FrameExtractionHooks& hooks = m_job.m_hooks;
    const fs::path source = fs::absolute(m_job.m_source).lexically_normal();

    // Preflight: nothing is created yet.
    auto validated = m_job.m_options.validated();
    if (!validated)
        return fail("preflight", std::string(message(validated.error())));
    const FrameExtractionOptions options = std::move(*validated);
    if (auto overlong = refuseOverlongPath(source))
        return std::unexpected(std::move(*overlong));
    const fs::path destination =
        m_job.m_outputDirectory ? fs::absolute(*m_job.m_outputDirectory).lexically_normal() : source.parent_path();
    if (auto checked = checkFrameDestination(destination, options.maxFrames, hooks.availableCapacityOverride); !checked)
        return std::unexpected(checked.error());
    const fs::path workRoot =
        hooks.workRootOverride ? *hooks.workRootOverride : resolveWorkRootFromEnvironment(processEnvironment());
    removeStaleWorkDirectories(workRoot, std::chrono::system_clock::now(), kStaleWorkFolderSeconds);
    removeStalePublications(destination, std::chrono::system_clock::now(), kStalePublicationSeconds);
    auto stamp = FastCut::SourceStamp::read(source);
    if (!stamp)
        return fail("probe", std::string(kUnreadableSourceText));
    const std::optional<SourceIdentity> identity = SourceIdentity::read(source);

    // The work folder: owned from its creation, so no other export's sweep takes it meanwhile.
    auto work = makeWorkDirectory(workRoot);
    if (!work)
        return fail("scratch", "Could not create a private working folder" + folderProblemText(work.error(), workRoot));
    m_leftovers.workFolder = *work;
    if (auto owner = platform::claimFolderOwnership(*work))
        m_leftovers.workOwner = std::move(*owner);
    const fs::path input = *work / "input";
    if (::symlink(source.c_str(), input.c_str()) != 0)
        return fail("scratch", "Could not prepare the working folder (" + platform::errnoText(errno) + ").");
    m_workInput = input;

    // Probe and window.
    auto probed = probeFrameSource(input, m_job.m_tools.ffprobe, m_job.m_cancel);
    if (!probed)
        return std::unexpected(probed.error());
    const MediaInfo info = std::move(*probed);
    if (!info.width || !info.height)
        return fail("probe", std::string(kNoVideoText));
    std::optional<double> length;
    for (const auto& value : {info.durationSeconds, info.videoDuration}) {
        if (value && (!length || *value > *length))
            length = value;
    }
    if (!length || !std::isfinite(*length) || !(*length > 0))
        return fail("probe", std::string(kUnknownLengthText));
    if (m_callbacks.onSourceProbed)
        m_callbacks.onSourceProbed(info);
    if (info.isHDR)
        m_warnings.record(FrameWarning::hdrNotToneMapped);
    if (auto refused = validateTrimAgainstDuration(options.trim.start, options.trim.end, *length))
        return std::unexpected(*refused);
    const auto seconds = [](const std::optional<std::string>& text) -> std::optional<double> {
        return text ? parseTimecodeSeconds(*text) : std::nullopt;
    };
    const double start = seconds(options.trim.start).value_or(0);
    const double end = std::min(seconds(options.trim.end).value_or(*length), *length);
    const double window = end - start;
    const bool trimmed = options.trim.start || options.trim.end;
    if (window > maximumWindowSeconds)
        return fail("trim", std::string(kWindowTooLongText));
    if (!(window > 0) || !std::isfinite(window))
        return fail("trim", std::string(kNoFramesDecodedText));
    std::int64_t budget = 0;
    if (options.maxFrames) {
        budget = *options.maxFrames;
    } else {
        budget = FrameExtractionOptions::automaticMaxFrames(window);
        if (auto room = checkFrameFreeSpace(destination, budget, hooks.availableCapacityOverride); !room)
            return std::unexpected(room.error());
    }

    // Analysis.
    phase(FrameExtractionPhase::analyzing);
    const PassContext context{m_job.m_tools.ffmpeg, m_job.m_cancel, hooks.stallSeconds};
    AnalysisStream::Configuration configuration;
    configuration.mode = options.mode;
    configuration.maxFrames = budget;
    configuration.memoryLimitBytes = hooks.analysisMemoryLimitBytes;
    configuration.window = window;
    configuration.onProgress = m_callbacks.onProgress;
    configuration.lineHook = hooks.analysisLineHook;
    configuration.noProgressTimeout = hooks.analysisNoProgressTimeout;
    configuration.preludeTimeout = hooks.analysisPreludeTimeout;
    AnalysisStream stream(std::move(configuration));
    const ArgumentList analysisArguments = FFmpegCommandBuilder::frameAnalysisArguments(
        input, start, window, static_cast<int>(AnalysisStream::kGridLongEdge), info.videoCodec);
    if (auto pass = runAnalysisPass(context, analysisArguments, stream); !pass)
        return std::unexpected(pass.error());
    auto analysed = stream.finish(trimmed ? std::nullopt : info.videoFrameCount, trimmed);
    if (!analysed)
        return fail("analysis", analysed.error());
    const FrameAnalysis analysis = std::move(*analysed);
    for (FrameWarning warning : analysis.selection.warnings)
        m_warnings.record(warning);
    if (analysis.selection.frames.empty())
        return fail("analysis", std::string(kNoFramesDecodedText));

    // Staging folder on the destination's volume, kept fresh while the run lasts.
    phase(FrameExtractionPhase::extracting);
    PublicationNamespaceOptions stagingOptions;
    stagingOptions.volumeCheck = hooks.privacyUnenforceableOverride;
    stagingOptions.workRoot = workRoot;
    stagingOptions.kind = StagingKind::frames;
    auto staging = makePublicationNamespace(destination, stagingOptions);
    if (!staging) {
        if (const auto* refused = std::get_if<JobFailure>(&staging.error()))
            return std::unexpected(*refused);
        if (!folderExists(destination))
            return fail("destination", std::string(kNoLongerAvailableText));
        return fail("scratch", "Could not create the frames folder ("
                                   + platform::errnoText(std::get<platform::SysError>(staging.error()).code) + ").");
    }
    const fs::path folder = *staging;
    m_leftovers.staging = folder;
    const bool ownerOnly = true; // the namespace is always private when it was made
    m_leftovers.keepAlive.emplace(kKeepAliveInterval, [folder, workFolder = *work] {
        touchModificationDate(folder);
        touchModificationDate(workFolder);
    });
    const fs::path output = *work / "out";
    if (::symlink(folder.c_str(), output.c_str()) != 0)
        return fail("scratch", "Could not prepare the working folder (" + platform::errnoText(errno) + ").");
    if (hooks.betweenPassesHook)
        hooks.betweenPassesHook();

    // Extraction and checks.
    std::vector<std::int64_t> pts;
    for (const auto& selected : analysis.selection.frames)
        pts.push_back(selected.frame.pts);
    ExtractionStream extraction(options.maxSize, m_callbacks.onProgress, window);
    const ArgumentList extractionArguments = FFmpegCommandBuilder::frameExtractionArguments(
        input, window, pts, static_cast<int>(options.maxSize), options.format == FrameImageFormat::png, output,
        info.videoCodec, start);
    if (auto pass = runExtractionPass(context, extractionArguments, extraction); !pass)
        return std::unexpected(pass.error());
    if (auto checked = checkExtraction(extraction, pts); !checked)
        return std::unexpected(checked.error());
    if (auto now = FastCut::SourceStamp::read(source);
        !now || !(*now == *stamp) || !identity || !(SourceIdentity::read(source) == identity))
        return fail("extraction", std::string(kSourceChangedText));
    if (auto verified = verifyFrames(folder, std::int64_t(pts.size()), options.format); !verified)
        return std::unexpected(verified.error());

    // Manifest records.
    const bool probePortrait = *info.width < *info.height;
    const bool gridPortrait = analysis.gridWidth < analysis.gridHeight;
    const std::int64_t width = probePortrait == gridPortrait ? *info.width : *info.height;
    const std::int64_t height = probePortrait == gridPortrait ? *info.height : *info.width;
    const auto sourceRecord = FrameManifest::Source::make(m_job.m_source, stamp->bytes, stamp->modified, *length,
                                                          width, height, info.videoCodec);
    const auto logged = extraction.collected();
    std::vector<FrameManifest::Frame> frames;
    for (std::size_t i = 0; i < analysis.selection.frames.size(); ++i) {
        const auto& selected = analysis.selection.frames[i];
        const auto index = std::int64_t(i) + 1;
        const double time = roundToMicroseconds(start + selected.frame.time);
        frames.push_back(FrameManifest::Frame::make(
            index, FrameManifest::frameFileName(index, time, options.format), time, selected.frame.pts,
            analysis.timeBase, logged[i].width, logged[i].height, selected.reason, selected.changedCells,
            start + selected.holdsUntil, selected.followingSpanPruned));
    }
    for (const auto& frame : frames) {
        if (!(start - 0.000001 <= frame.time && frame.time <= frame.holdsUntil + 0.000001
              && frame.holdsUntil <= end + 0.000001))
            return fail("verify", std::string(kOutsideRangeText));
    }

    // Contact sheets never fail the export.
    std::optional<std::vector<FrameManifest::Sheet>> sheets;
    if (options.contactSheet) {
        const ContactSheetRenderer render = [&](const std::vector<FrameManifest::Frame>& shown)
            -> std::optional<std::string> {
            if (hooks.contactSheetOverride)
                return hooks.contactSheetOverride();
            return ContactSheet::drawWithModule(shown, folder, options.format);
        };
        auto folderFd = platform::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        ContactSheetRun sheetRun =
            folderFd ? writeContactSheets(frames, folderFd->get(), ownerOnly, render) : ContactSheetRun{{}, true};
        if (sheetRun.skipped)
            m_warnings.record(FrameWarning::contactSheetSkipped);
        else if (!sheetRun.written.empty())
            sheets = std::move(sheetRun.written);
    }

    const auto kept = std::int64_t(frames.size()); // before the list is moved into the manifest
    FrameManifest manifest = FrameManifest::make(
        sourceRecord, FrameManifest::Window::make(start, end), start + analysis.selection.decodedUntil,
        FrameManifest::Settings::make(FrameExtractionOptions{options.mode, budget, options.maxSize, options.format,
                                                             options.trim, options.contactSheet},
                                      FrameAnalysisSettings::defaults()),
        FrameManifest::Summary{analysis.selection.candidates, kept,
                               analysis.selection.prunedByBudget},
        std::move(frames), m_warnings.warnings());
    manifest.contactSheets = std::move(sheets);
    if (auto written = writeFrameManifest(folder, manifest, options.format, ownerOnly); !written)
        return std::unexpected(written.error());

    // Publishing.
    if (hooks.prePublishHook)
        hooks.prePublishHook();
    if (m_job.m_cancel.isCancelled())
        return std::unexpected(JobFailure{"publish", std::nullopt, "cancelled", true});
    if (!folderExists(destination))
        return fail("destination", std::string(kNoLongerAvailableText));
    phase(FrameExtractionPhase::publishing);
    if (hooks.publishClaimHook)
        hooks.publishClaimHook();
    const std::string stem = publishedStem(m_job.m_source);
    const auto rename = hooks.renameExclOverride ? hooks.renameExclOverride : renameNoReplace;
    for (int retries = 0;; ++retries) {
        fs::path candidate = destination / (stem + std::string(FrameExtractionOptions::folderSuffix));
        for (std::int64_t k = 2; platform::statAt(AT_FDCWD, candidate.string(), AT_SYMLINK_NOFOLLOW); ++k)
            candidate = destination / (stem + std::string(FrameExtractionOptions::folderSuffix) + "-" + formatInt(k));
        const int result = rename(folder.string(), candidate.string());
        if (result == 0) {
            m_leftovers.published = true;
            if (m_callbacks.onProgress)
                m_callbacks.onProgress(1.0);
            return FrameExtractionResult{candidate, std::move(manifest)};
        }
        if (result != EEXIST) {
            if (!folderExists(destination))
                return fail("destination", std::string(kNoLongerAvailableText));
            return std::unexpected(JobFailure{"publish", result,
                                              "could not save to the destination (errno " + formatInt(result) + ")",
                                              false});
        }
        if (retries == kMaximumPublishAttempts - 1)
            return fail("publish", "could not find a free folder name (" + formatInt(kMaximumPublishAttempts)
                                       + " tries)");
    }
}

std::expected<FrameExtractionResult, JobFailure> FrameExtractionJob::run(const FrameExtractionCallbacks& callbacks)
{
    // Whatever the run made is removed by its leftovers while the exception unwinds.
    try {
        return Run(*this, callbacks).run();
    } catch (const std::exception& error) {
        return std::unexpected(JobFailure{"internal", std::nullopt, std::string("Unexpected error: ") + error.what(),
                                          m_cancel.isCancelled()});
    } catch (...) {
        return std::unexpected(JobFailure{"internal", std::nullopt, "Unexpected error.", m_cancel.isCancelled()});
    }
}

} // namespace kestrova::engine
