// The encode step: MP4 or WebM in one ffmpeg run; a GIF as palette pass, palette use and
// an optional gifsicle pass.
#include "converter_engine/job_steps.h"

#include "converter_engine/audio_plan.h"
#include "converter_engine/destination_checks.h"
#include "converter_engine/engine_texts.h"
#include "kestrova_base/threads/keep_alive_timer.h"
#include "converter_engine/output_naming.h"
#include "kestrova_base/files/random_id.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/scope_exit.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::engine {

namespace {

// gifsicle can take minutes on a long GIF; the unoptimised file's date stays fresh meanwhile
// so that no sweep of stale partial files takes it for abandoned.
constexpr std::chrono::seconds kGifKeepAliveInterval{240};

// Zero frames encoded: an "encode" failure with no exit code, not marked cancelled.
JobFailure noFrames()
{
    return JobFailure{"encode", std::nullopt, std::string(kNoFramesText), false};
}

// The unlink result is discarded: a file already gone, as after a successful rename, needs no
// handling.
void removeIgnoringErrors(const std::filesystem::path& file)
{
    (void)::unlink(file.c_str());
}

// Size from stat; nullopt whenever stat fails, a missing file included.
std::optional<std::int64_t> fileSize(const std::filesystem::path& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

} // namespace

std::expected<void, JobFailure>
JobSteps::encode(const std::filesystem::path& output, const ConversionOptions& options, const MediaInfo& source,
                 const EncodeOptions& encodeOptions)
{
    const KeptRanges& keptRanges = encodeOptions.keptRanges;
    // GIFs go through their own multi-run path and need a folder for the palette; the local work
    // folder wins over the GIF one.
    if (options.format.isGif()) {
        const std::optional<std::filesystem::path>& workFolder =
            encodeOptions.localWorkFolder ? encodeOptions.localWorkFolder : encodeOptions.gifWorkFolder;
        // With neither folder the job fails as a "scratch" step before any child runs.
        if (!workFolder)
            return std::unexpected(
                JobFailure{"scratch", std::nullopt, std::string(kNoGifWorkFolderText), false});
        return encodeGif(output, options, source, encodeOptions, *workFolder);
    }

    // MP4 and WebM each take one ffmpeg run; only the MP4 builder receives the VA-API render node,
    // so a WebM encode names no device.
    const AudioPlan audioPlan = AudioPlan::forSource(source.hasAudio, source.audioCodec);
    const ArgumentList arguments =
        options.format.kind() == OutputFormat::Kind::webm
            ? FFmpegCommandBuilder::webmArguments(m_source, output, options, audioPlan, keptRanges, source.videoCodec)
            : FFmpegCommandBuilder::mp4Arguments({.input = m_source,
                                                  .output = output,
                                                  .options = options,
                                                  .audioPlan = audioPlan,
                                                  .keptRanges = keptRanges,
                                                  .sourceVideoCodec = source.videoCodec,
                                                  .vaapiDevice = vaapiDeviceArgument()});
    // The encode fills progress from 0 to progressShare; no time-out is given, so
    // runStepDetailed's stall watchdog watches it.
    auto frames = runStep("ffmpeg", m_tools.ffmpeg, arguments,
                          {.expectedDuration = encodeOptions.expectedDuration,
                           .onProgress = encodeOptions.onProgress,
                           .progressEnd = encodeOptions.progressShare});
    if (!frames)
        return std::unexpected(std::move(frames.error()));
    // A reported count of 0 fails; an absent count does not, since an empty optional never equals
    // 0.
    if (*frames == 0)
        return std::unexpected(noFrames());
    return {};
}

std::expected<void, JobFailure>
JobSteps::encodeGif(const std::filesystem::path& output, const ConversionOptions& options, const MediaInfo& source,
                    const EncodeOptions& encodeOptions, const std::filesystem::path& workFolder)
{
    // Example with w = 0.8: palette 0 to 0.36, palette use 0.36 to 0.72, gifsicle 0.72 to 0.8.
    const double w = encodeOptions.progressShare;
    const KeptRanges& keptRanges = encodeOptions.keptRanges;
    // Each GIF run gets a slice of the job's progress; all share the same callback and expected
    // duration.
    const auto share = [&](double start, double end) {
        return StepOptions{.expectedDuration = encodeOptions.expectedDuration,
                           .onProgress = encodeOptions.onProgress,
                           .progressStart = start,
                           .progressEnd = end};
    };
    const std::filesystem::path palette = workFolder / "palette.png";
    // Removes the palette on every return path, success or failure.
    base::ScopeExit removePalette([&] { removeIgnoringErrors(palette); });

    auto paletteRun = runStep("ffmpeg", m_tools.ffmpeg,
                              FFmpegCommandBuilder::paletteArguments(m_source, palette, options, keptRanges,
                                                                     source.videoCodec),
                              share(0, 0.45 * w));
    if (!paletteRun)
        return std::unexpected(std::move(paletteRun.error()));
    // A palette run that exited cleanly but left no file, or an empty one, cannot feed the next
    // pass; the failure is marked cancelled when the token was cancelled meanwhile.
    const std::optional<std::int64_t> paletteSize = fileSize(palette);
    if (!paletteSize || *paletteSize <= 0)
        return std::unexpected(
            JobFailure{"ffmpeg", std::nullopt, std::string(kEmptyPaletteText), isCancelled()});

    // The second pass applies the palette and writes output itself.
    auto useRun = runStep("ffmpeg", m_tools.ffmpeg,
                          FFmpegCommandBuilder::paletteUseArguments(m_source, palette, output, options, keptRanges,
                                                                    source.videoCodec),
                          share(0.45 * w, 0.9 * w));
    if (!useRun)
        return std::unexpected(std::move(useRun.error()));
    // Same frame rule as the MP4 and WebM path: only an explicit 0 fails.
    if (*useRun == 0)
        return std::unexpected(noFrames());
    // Without optimisation the ffmpeg GIF already in output is the result.
    if (!options.optimizeGif)
        return {};

    // The optimised copy sits in output's folder, so the rename below replaces output there;
    // prefixedFileName builds its name from ".converting-", eight characters of a new UUID,
    // "-opt-" and the planned output's file name.
    const std::filesystem::path optimized =
        output.parent_path()
        / prefixedFileName(".converting-" + base::makeUuidV4().substr(0, 8) + "-opt-",
                           encodeOptions.plannedOutput.filename().string());
    // Touches output's modification date every 240 seconds while gifsicle runs.
    base::KeepAliveTimer keepAlive(kGifKeepAliveInterval, [output] { touchModificationDate(output); });
    // Declared after the timer, so on exit it runs first: the timer stops before the optimised
    // file is removed, and after a successful rename the unlink finds nothing.
    base::ScopeExit removeOptimized([&] {
        keepAlive.stop();
        removeIgnoringErrors(optimized);
    });

    // The last slice, from 0.9 w to w.
    StepOptions optimizeOptions = share(0.9 * w, w);
    // No expected duration for gifsicle, so its output is not measured against the video's length.
    optimizeOptions.expectedDuration = std::nullopt;
    // The detailed form keeps launchFailed, needed to tell a gifsicle that never ran from one that
    // failed.
    auto optimize = runStepDetailed("gifsicle", m_tools.gifsicle,
                                    FFmpegCommandBuilder::gifsicleArguments(output, optimized, options),
                                    optimizeOptions);
    // Set only when optimisation failed in a way worth a warning; the encode still succeeds with
    // the unoptimised GIF.
    std::optional<std::string> problem;
    if (optimize) {
        // A file without a GIF signature is not worth a warning: the ffmpeg GIF is fine as it is.
        if (isGIFFile(optimized)) {
            // Replaces output with the optimised file; a failed rename leaves the ffmpeg GIF in
            // place and warns with the error code.
            auto replaced = base::renameAt(AT_FDCWD, optimized.string(), AT_FDCWD, output.string());
            if (!replaced)
                problem = optimizedGifNotRenamedText(replaced.error().code);
        }
    } else if (optimize.error().failure.wasCancelled) {
        // A cancelled gifsicle fails the whole encode, unlike every other gifsicle failure.
        return std::unexpected(std::move(optimize.error().failure));
    } else if (optimize.error().launchFailed) {
        problem = std::string(kGifsicleCouldNotRunText);
    } else {
        // A failed run is worded from its exit code, which may be absent.
        problem = gifsicleExitText(optimize.error().failure.exitCode);
    }
    // Dropped when no onWarning was given; either way the encode succeeds.
    if (problem && encodeOptions.onWarning)
        encodeOptions.onWarning(gifOptimizationFailedText(*problem));
    return {};
}

} // namespace kestrova::engine
