/*
 * Runs one job of the given kind, either a frame export or a conversion task, using the paths,
 * tools and hooks carried in a JobRun, and returns the published path or the job's failure. The
 * describe overloads turn a failure or a result into one line for assertion messages.
 */
#include "tests/converter_engine/frame_export/every_job_kind.h"

#include <mutex>
#include <optional>

namespace kestrova::engine::kinds {

namespace fs = std::filesystem;

std::expected<fs::path, JobFailure> runJobOfKind(JobKind kind, const JobRun& r)
{
    // Left empty unless plentyOfRoom is set; when set, it reports 10¹² bytes free for any path.
    std::function<std::optional<std::int64_t>(const fs::path&)> capacity;
    if (r.plentyOfRoom)
        capacity = [](const fs::path&) { return std::optional<std::int64_t>(1'000'000'000'000); };
    if (kind == JobKind::frames) {
        FrameExtractionOptions options;
        options.mode = FrameSelectionMode::changes;
        options.maxFrames = 6;
        options.maxSize = 64;
        FrameExtractionHooks hooks;
        hooks.workRootOverride = r.workRoot;
        hooks.availableCapacityOverride = capacity;
        // The frame job takes no progress callback here, so both afterStaging and whileProducing
        // run, in that order, in the between-passes hook.
        hooks.betweenPassesHook = [&] {
            if (r.afterStaging)
                r.afterStaging();
            if (r.whileProducing)
                r.whileProducing();
        };
        hooks.stagingMadeHook = r.stagingMade;
        hooks.prePublishHook = r.beforePublishing;
        hooks.renameExclOverride = r.renameIntoPlace;
        FrameExtractionJob job(r.source, options, r.destination, r.tools, hooks);
        auto result = job.run();
        if (!result)
            return std::unexpected(result.error());
        return result->directory;
    }
    ConversionJobHooks hooks;
    hooks.workRootOverride = r.workRoot;
    hooks.availableCapacityOverride = capacity;
    hooks.stagingMadeHook = r.stagingMade;
    hooks.prePublishHook = r.beforePublishing;
    std::optional<FastCut::Plan> plan;
    // An mp4 conversion is the default, kept for any kind not matched below.
    MediaTask task = MediaTask::convert(Preset::mp4H264());
    if (kind == JobKind::audio)
        task = MediaTask::extractAudio(AudioExtractionOptions(AudioExtractionCodec::aac, 192, {}, {}));
    if (kind == JobKind::gif)
        task = MediaTask::convert(Preset::gifSmall());
    if (kind == JobKind::join)
        task = MediaTask::join(Preset::mp4H264(), {Trim{"0.5", "1.5"}}, true);
    if (kind == JobKind::cut) {
        task = MediaTask::fastCut(Trim{"0.2", "2.7"});
        // The fast-cut plan is made with the helper tools rather than r.tools, so a scripted or
        // failing r.tools affects only the run, never the planning.
        ConversionJob planner(ConversionRequest{r.source, task, kestrova::test::helperTools(), r.destination}, hooks);
        auto planned = planner.planFastCut();
        // A planning failure is reported under step "test" with no exit code and not as a
        // cancellation.
        if (!planned)
            return std::unexpected(JobFailure{"test", std::nullopt, "planning failed", false});
        plan = *planned;
    }
    ConversionJob job(ConversionRequest{r.source, task, r.tools, r.destination, {}, plan}, hooks);
    JobCallbacks callbacks;
    std::once_flag producing;
    // call_once makes whileProducing run on the first progress report only, however many reports
    // follow.
    if (r.whileProducing)
        callbacks.onProgress = [&](std::optional<double>) { std::call_once(producing, r.whileProducing); };
    return job.run(callbacks);
}

std::string describe(const JobFailure& failure)
{
    // For example, step "encode" with exit code 1 after a cancel gives "encode (1) cancelled: "
    // followed by the stderr tail.
    return failure.step + (failure.exitCode ? " (" + std::to_string(*failure.exitCode) + ")" : "")
        + (failure.wasCancelled ? " cancelled" : "") + ": " + failure.stderrTail;
}

std::string describe(const std::expected<fs::path, JobFailure>& result)
{
    // A success becomes its published path as a string.
    return result ? result->string() : describe(result.error());
}

} // namespace kestrova::engine::kinds
