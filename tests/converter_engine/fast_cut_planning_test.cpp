#include "converter_engine/fast_cut_planning.h"

#include "converter_engine/conversion_job.h"
#include "converter_engine/keyframe_probe.h"
#include "converter_engine/local_media_probe.h"
#include "converter_engine/media_probe.h"

#include "tests/support/child_process_test.h"
#include "tests/support/fake_tool.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <cmath>
#include <cstdio>

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;

MediaInfo eligible()
{
    MediaInfo info;
    info.videoCodec = "h264";
    info.hasAudio = true;
    info.audioCodec = "aac";
    info.container = "mov,mp4,m4a,3gp,3g2,mj2";
    info.timelineStart = 0;
    info.videoStart = 0;
    info.videoDuration = 10;
    return info;
}

TEST(FastCutRequestedRange, DecidesEligibilityAndTheRange)
{
    using Result = std::expected<std::pair<double, double>, FastCut::RangeError>;
    const auto unsupported = Result(std::unexpected(FastCut::Failure::unsupported));
    struct Case {
        const char* name;
        std::function<void(MediaInfo&)> change;
        Trim trim;
        Result expected;
    };
    const Case cases[] = {
        {"whole video", {}, Trim{}, std::pair{0.0, 10.0}},
        {"start only", {}, Trim{"2.5", std::nullopt}, std::pair{2.5, 10.0}},
        {"end at the video's end", {}, Trim{"0.5", "10"}, std::pair{0.5, 10.0}},
        {"end beyond the video", {}, Trim{"1", "10.5"}, std::unexpected(FastCut::Failure::range)},
        {"end before start", {}, Trim{"4", "3"}, std::unexpected(ClipSelection::Invalid::range)},
        {"unreadable time", {}, Trim{"soon", std::nullopt}, std::unexpected(ClipSelection::Invalid::time)},
        {"no audio", [](MediaInfo& i) { i.hasAudio = false; i.audioCodec.reset(); }, Trim{}, std::pair{0.0, 10.0}},
        {"empty container names ignored", [](MediaInfo& i) { i.container = ",mov,"; }, Trim{}, std::pair{0.0, 10.0}},
        {"hevc video", [](MediaInfo& i) { i.videoCodec = "hevc"; }, Trim{}, unsupported},
        {"opus audio", [](MediaInfo& i) { i.audioCodec = "opus"; }, Trim{}, unsupported},
        {"audio without codec", [](MediaInfo& i) { i.audioCodec.reset(); }, Trim{}, unsupported},
        {"matroska", [](MediaInfo& i) { i.container = "matroska,webm"; }, Trim{}, unsupported},
        {"mov only with spaces", [](MediaInfo& i) { i.container = " mov"; }, Trim{}, unsupported},
        {"timeline at 1.4 s", [](MediaInfo& i) { i.timelineStart = 1.4; }, Trim{}, unsupported},
        {"video starting late", [](MediaInfo& i) { i.videoStart = 0.04; }, Trim{}, unsupported},
        {"timeline within a microsecond", [](MediaInfo& i) { i.timelineStart = 0.0000009; }, Trim{},
         std::pair{0.0, 10.0}},
        {"no video length", [](MediaInfo& i) { i.videoDuration.reset(); }, Trim{}, unsupported},
        {"infinite video length", [](MediaInfo& i) { i.videoDuration = INFINITY; }, Trim{}, unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaInfo info = eligible();
        if (c.change)
            c.change(info);
        EXPECT_EQ(FastCut::requestedRange(c.trim, info), c.expected);
    }
}

class FastCutPlanningTest : public test::ChildProcessTest {
protected:
    // ffprobe behind a script that logs every run before it runs, one line each: "probe" for a
    // description of the file, "scan" for a packet listing, both for a run that does both.
    Tools loggingTools()
    {
        const fs::path probe = test::writeScript(
            dir / "ffprobe", "line=\ncase \" $* \" in *\" -show_format \"*) line=probe;; esac\n"
                             "case \" $* \" in *\" -show_packets \"*) line=\"$line scan\";; esac\n"
                             "echo \"$line\" >> '" + log.string() + "'\nexec '"
                                 + (test::helpersDir() / "ffprobe").string() + "' \"$@\"\n");
        return Tools{test::helpersDir() / "ffmpeg", probe, test::helpersDir() / "gifsicle", std::nullopt};
    }

    ConversionJob job(const fs::path& source, const Trim& trim, Tools tools)
    {
        return ConversionJob(ConversionRequest{source, MediaTask::fastCut(trim), std::move(tools)});
    }

    std::size_t runs(std::string_view kind) const
    {
        std::size_t count = 0;
        const std::string text = fs::exists(log) ? test::readFile(log) : std::string();
        for (std::size_t at = text.find(kind); at != std::string::npos; at = text.find(kind, at + 1))
            ++count;
        return count;
    }
    std::size_t scans() const { return runs("scan"); }
    std::size_t probes() const { return runs("probe"); }
    std::size_t ffprobeRuns() const { return runs("\n"); }

    test::TempDir dir;
    fs::path log = dir / "scans.log";
};

TEST_F(FastCutPlanningTest, SearchesTheStartOnlyWhenTheRequestDoesNotBeginAtZero)
{
    // Keyframes every 0.4 s.
    const fs::path clip = test::makeClip(dir / "clip.mp4", 2.0, true, 10, "160x120");
    struct Case {
        Trim trim;
        double start;
        double end;
        std::size_t scans;
        std::size_t ffprobeRuns;
    };
    const Case cases[] = {
        // One packet listing answers every search of a plan; the probe reads it.
        {Trim{std::nullopt, "1.0"}, 0.0, 1.2, 1, 1},
        {Trim{"0.0000001", "1.0"}, 0.0, 1.2, 1, 1},
        {Trim{"0.9", std::nullopt}, 0.8, 2.0, 1, 1},
        // Without a trim the listing's start waits for the video's length from the probe.
        {Trim{}, 0.0, 2.0, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trim.start.value_or("-") + " " + c.trim.end.value_or("-"));
        fs::remove(log);
        auto planner = job(clip, c.trim, loggingTools());
        auto plan = planner.planFastCut();
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->start, c.start);
        EXPECT_EQ(plan->end, c.end);
        EXPECT_EQ(scans(), c.scans);
        EXPECT_EQ(probes(), 1u);
        EXPECT_EQ(ffprobeRuns(), c.ffprobeRuns);
        EXPECT_EQ(plan->retainedTracks.size(), 2u);
        EXPECT_TRUE(plan->omittedTracks.empty());
    }
}

// The plan's one listing stops after a bounded number of packets; a boundary past where it
// stopped is searched on its own and found exactly where a search of its own window finds it.
TEST_F(FastCutPlanningTest, ABoundaryPastWhereTheSharedListingStoppedIsSearchedOnItsOwn)
{
    // 25 frames a second: the packet limit ends a listing of the video from 1 s at 401 s.
    // Keyframes every 1.48 s.
    const fs::path clip = test::makeClip(dir / "long.mp4", 450.0, false, 37, "32x32");
    base::CancelToken never;
    auto probed = MediaProbe::probeCancellable(clip, test::helpersDir() / "ffprobe", never, std::nullopt, false,
                                               MediaInputPolicy::unrestricted);
    ASSERT_TRUE(probed);
    const auto expected = [&](KeyframeProbe::Direction direction, double time) {
        auto found = KeyframeProbe::search({.source = clip,
                                            .ffprobe = test::helpersDir() / "ffprobe",
                                            .timelineStart = probed->timelineStart,
                                            .direction = direction,
                                            .mediaEnd = probed->videoDuration,
                                            .time = time},
                                           never);
        EXPECT_TRUE(found) << time;
        return found.value_or(-1);
    };
    struct Case {
        const char* end;
        std::size_t scans; // the listing, then one scan for each search it could not answer
    };
    for (const Case c : {Case{"100", 1}, Case{"440", 3}}) {
        SCOPED_TRACE(c.end);
        fs::remove(log);
        auto planner = job(clip, Trim{"31", c.end}, loggingTools());
        auto plan = planner.planFastCut();
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->start, expected(KeyframeProbe::Direction::atOrBefore, 31));
        EXPECT_EQ(plan->end, expected(KeyframeProbe::Direction::atOrAfter, std::stod(c.end)));
        EXPECT_EQ(scans(), c.scans);
    }
}

// The probe that reads the plan's listing describes the source as a probe alone does, and its
// listing answers every search as a listing of the video alone: the plan is the same, with one
// ffprobe run. When that run fails, the probe and the listing run apart.
TEST_F(FastCutPlanningTest, TheProbeThatListsPacketsPlansAsTheProbeAndTheListingApart)
{
    // Audio beside video with B-frames; keyframes every 0.4 s.
    const fs::path clip = test::makeClip(dir / "clip.mp4", 4.0, true, 10, "160x120");
    const fs::path ffprobe = test::helpersDir() / "ffprobe";
    const fs::path failingTogether = test::writeScript(
        dir / "failing-ffprobe", "case \" $* \" in *\" -show_format \"*\" -show_packets \"*) exit 1;; esac\n"
                                 "echo run >> '" + log.string() + "'\nexec '" + ffprobe.string() + "' \"$@\"\n");
    base::CancelToken never;
    struct Case {
        MediaInputPolicy policy;
        Trim trim;
    };
    const Case cases[] = {
        {MediaInputPolicy::unrestricted, Trim{"0.9", std::nullopt}},
        {MediaInputPolicy::unrestricted, Trim{std::nullopt, "1.7"}},
        {MediaInputPolicy::unrestricted, Trim{"3.9", "4"}},
        {MediaInputPolicy::transcription, Trim{"1.3", "2.5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trim.start.value_or("-") + " " + c.trim.end.value_or("-"));
        auto alone = c.policy == MediaInputPolicy::unrestricted
            ? MediaProbe::probeLocalFilesCancellable(clip, ffprobe, never, std::nullopt, true)
            : MediaProbe::probeCancellable(clip, ffprobe, never, std::nullopt, true, c.policy);
        ASSERT_TRUE(alone);
        auto apart = FastCut::plan(clip, c.trim, *alone, ffprobe, never);
        ASSERT_TRUE(apart);
        fs::remove(log);
        auto together = FastCut::planSource(clip, c.trim, loggingTools().ffprobe, c.policy, never);
        ASSERT_TRUE(together) << together.error().stderrTail;
        EXPECT_EQ(ffprobeRuns(), 1u);
        EXPECT_EQ(together->info, *alone);
        EXPECT_EQ(together->plan, *apart);
        if (&c != &cases[0])
            continue;
        fs::remove(log);
        auto fallback = FastCut::planSource(clip, c.trim, failingTogether, c.policy, never);
        ASSERT_TRUE(fallback) << fallback.error().stderrTail;
        EXPECT_EQ(ffprobeRuns(), 2u); // the probe, then the listing
        EXPECT_EQ(fallback->info, *alone);
        EXPECT_EQ(fallback->plan, *apart);
    }
}

// For a short cut the probe lists packets only up to a while past the requested end. A keyframe
// further away is searched on its own; an end in the last group still finds the file's end in
// the listing. Either way the plan is the one the probe and the listing apart make.
TEST_F(FastCutPlanningTest, AListingThatStopsPastTheEndPlansAsTheProbeAndTheListingApart)
{
    // Keyframes at 0, 20 and 40 s of 45.
    const fs::path clip = test::makeClip(dir / "sparse.mp4", 45.0, true, 500, "32x32");
    const fs::path ffprobe = test::helpersDir() / "ffprobe";
    base::CancelToken never;
    auto alone = MediaProbe::probeLocalFilesCancellable(clip, ffprobe, never, std::nullopt, true);
    ASSERT_TRUE(alone);
    struct Case {
        Trim trim;
        double start;
        double end;
        std::size_t ffprobeRuns;
    };
    const Case cases[] = {
        // The end's keyframe and the one before it lie past where the listing stopped.
        {Trim{"1", "2"}, 0.0, 20.0, 3},
        {Trim{"21", "44"}, 20.0, 45.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.trim.start + " " + *c.trim.end);
        auto apart = FastCut::plan(clip, c.trim, *alone, ffprobe, never);
        ASSERT_TRUE(apart);
        fs::remove(log);
        auto together = FastCut::planSource(clip, c.trim, loggingTools().ffprobe, MediaInputPolicy::unrestricted, never);
        ASSERT_TRUE(together) << together.error().stderrTail;
        EXPECT_EQ(together->plan, *apart);
        EXPECT_EQ(together->plan.start, c.start);
        EXPECT_NEAR(together->plan.end, c.end, 0.05);
        EXPECT_EQ(ffprobeRuns(), c.ffprobeRuns);
    }
}

TEST_F(FastCutPlanningTest, ABoundaryMoreThanThirtySecondsAwayIsRefused)
{
    // One keyframe at 0 in a 32 s clip.
    const fs::path clip = test::makeClip(dir / "long.mp4", 32.0, false, 1000, "64x48");
    auto planner = job(clip, Trim{"31", "31.5"}, loggingTools());
    auto plan = planner.planFastCut();
    ASSERT_FALSE(plan);
    EXPECT_EQ(std::get<JobFailure>(plan.error()),
              (JobFailure{"cut", std::nullopt, std::string(FastCut::message(FastCut::Failure::boundary)), false}));
}

TEST_F(FastCutPlanningTest, ACancelledTokenStopsTheSearchAsCancelledNotAsABoundaryFailure)
{
    const fs::path clip = test::makeClip(dir / "clip.mp4", 1.0, true, 10, "160x120");
    MediaInfo info = eligible();
    info.videoDuration = 1.0;
    for (const Trim& trim : {Trim{"0.5", "0.7"}, Trim{std::nullopt, "0.7"}}) {
        base::CancelToken cancelled;
        cancelled.cancel(5);
        auto plan = FastCut::plan(clip, trim, info, loggingTools().ffprobe, cancelled);
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error(), FastCut::PlanningError(KeyframeProbe::Failure::cancelled));
        EXPECT_EQ(scans(), 0u);
    }

    // The whole planning, alone or inside a job, fails as a cancelled "cut" step.
    base::CancelToken cancelled;
    cancelled.cancel(5);
    auto planned = FastCut::planSource(clip, Trim{"0.5", "0.7"}, loggingTools().ffprobe,
                                       MediaInputPolicy::unrestricted, cancelled);
    ASSERT_FALSE(planned);
    EXPECT_EQ(planned.error().step, "cut");
    EXPECT_TRUE(planned.error().wasCancelled);
    auto job = this->job(clip, Trim{"0.5", "0.7"}, loggingTools());
    job.cancel(5);
    auto plan = job.planFastCut();
    ASSERT_FALSE(plan);
    EXPECT_TRUE(std::get<JobFailure>(plan.error()).wasCancelled);
    EXPECT_EQ(scans(), 0u);
}

// A job that planned runs that plan: no second probe of the source and no second listing; a
// source changed after planning is refused instead.
TEST_F(FastCutPlanningTest, ARunTakesThePlanAndProbeOfItsOwnPlanning)
{
    const fs::path clip = test::makeClip(dir / "clip.mp4", 2.0, true, 10, "160x120");
    fs::create_directory(dir / "out");
    for (const bool changeSource : {false, true}) {
        SCOPED_TRACE(changeSource ? "changed source" : "same source");
        fs::remove(log);
        ConversionJob job(ConversionRequest{clip, MediaTask::fastCut(Trim{"0.9", "1.5"}), loggingTools(), dir / "out"},
                          ConversionJobHooks{.workRootOverride = dir / "work"});
        auto plan = job.planFastCut();
        ASSERT_TRUE(plan);
        EXPECT_EQ(scans(), 1u);
        EXPECT_EQ(probes(), 1u);
        EXPECT_EQ(ffprobeRuns(), 1u);
        fs::remove(log);
        if (changeSource)
            fs::last_write_time(clip, fs::last_write_time(clip) + std::chrono::seconds(2));
        auto published = job.run();
        EXPECT_EQ(scans(), 0u);
        if (changeSource) {
            ASSERT_FALSE(published);
            EXPECT_EQ(published.error().step, "cut");
            EXPECT_EQ(published.error().stderrTail, FastCut::message(FastCut::Failure::changed));
            EXPECT_EQ(probes(), 0u);
        } else {
            ASSERT_TRUE(published) << published.error().stderrTail;
            EXPECT_EQ(probes(), 1u); // the read-back of the finished cut
            fs::remove(*published);
        }
    }
}

// A run of a reviewed cut on a job that did not plan it plans again: its probe of the source reads
// the plan's listing in the same ffprobe run, and the plan is the one reviewed.
TEST_F(FastCutPlanningTest, ARunThatPlansAgainListsPacketsWithItsProbe)
{
    const fs::path clip = test::makeClip(dir / "clip.mp4", 2.0, true, 10, "160x120");
    fs::create_directory(dir / "out");
    const Trim trim{"0.9", "1.5"};
    auto reviewed = job(clip, trim, test::helperTools()).planFastCut();
    ASSERT_TRUE(reviewed);
    for (const MediaInputPolicy policy : {MediaInputPolicy::unrestricted, MediaInputPolicy::transcription}) {
        fs::remove(log);
        ConversionJob run(ConversionRequest{.source = clip,
                                            .task = MediaTask::fastCut(trim),
                                            .tools = loggingTools(),
                                            .outputDirectory = dir / "out",
                                            .expectedFastCutPlan = *reviewed,
                                            .inputPolicy = policy},
                          ConversionJobHooks{.workRootOverride = dir / "work"});
        auto published = run.run();
        ASSERT_TRUE(published) << published.error().stderrTail;
        EXPECT_EQ(ffprobeRuns(), 2u); // the probe with the listing, then the read-back
        EXPECT_EQ(scans(), 1u);
        EXPECT_EQ(probes(), 2u);
        fs::remove(*published);
    }
}

// The strict decodes of a cut's first and last second decide whether it is published, whatever
// the source's group structure: B-frames, boundaries on keyframes or inside the first group,
// open groups whose leading pictures refer to the group before, and damaged pictures.
TEST_F(FastCutPlanningTest, TheBoundaryDecodesDecideOnGroupsWithBFrames)
{
    // 4 s at 25 fps, a keyframe every second, three B-frames between references.
    const auto makeClip = [&](const std::string& name, bool openGroups) {
        std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-c:v",
                                      "libx264", "-preset", "veryfast", "-bf", "3", "-g", "25", "-keyint_min", "25",
                                      "-sc_threshold", "0", "-pix_fmt", "yuv420p"};
        if (openGroups)
            args.insert(args.end(), {"-x264-params", "open-gop=1"});
        args.push_back((dir / name).string());
        test::runFFmpeg(args);
        return dir / name;
    };
    const fs::path closed = makeClip("closed.mp4", false);
    const fs::path open = makeClip("open.mp4", true);
    // A copy of `clip` whose video picture at `pts` has its middle half overwritten.
    const auto damaged = [&](const fs::path& clip, const std::string& pts) {
        auto listed = test::runCommand({(test::helpersDir() / "ffprobe").string(), "-v", "error", "-select_streams",
                                        "V:0", "-show_entries", "packet=pts_time,pos,size", "-of", "csv=p=0",
                                        clip.string()});
        EXPECT_EQ(listed.exitCode, 0);
        const std::string prefix = pts + ",";
        const auto at = listed.output.find("\n" + prefix);
        EXPECT_NE(at, std::string::npos) << pts;
        std::size_t size = 0, pos = 0;
        std::sscanf(listed.output.c_str() + at + 1 + prefix.size(), "%zu,%zu", &size, &pos);
        std::string bytes = test::readFile(clip);
        for (std::size_t i = pos + size / 4; i < pos + size * 3 / 4 && i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 131);
        const fs::path copy = dir / ("damaged-" + pts + ".mp4");
        test::writeFile(copy, bytes);
        return copy;
    };
    struct Case {
        const char* name;
        fs::path source;
        Trim trim;
        double start;
        double end;
        bool published;
    };
    const Case cases[] = {
        {"inside one group", closed, Trim{"1.5", "2.5"}, 1.0, 3.0, true},
        {"both boundaries on keyframes", closed, Trim{"1", "3"}, 1.0, 3.0, true},
        {"inside the first group", closed, Trim{"0.5", "0.9"}, 0.0, 1.0, true},
        {"open groups from the first keyframe", open, Trim{"0", "1"}, 0.0, 1.0, true},
        {"open group's leading pictures cut off", open, Trim{"1.5", "2.5"}, 1.0, 3.0, false},
        {"damaged picture in the first second", damaged(closed, "1.200000"), Trim{"1", "3"}, 1.0, 3.0, false},
        {"damaged picture in the last second", damaged(closed, "2.600000"), Trim{"1", "3"}, 1.0, 3.0, false},
    };
    fs::create_directory(dir / "out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConversionJob job(ConversionRequest{c.source, MediaTask::fastCut(c.trim), test::helperTools(), dir / "out"},
                          ConversionJobHooks{.workRootOverride = dir / "work"});
        auto plan = job.planFastCut();
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->start, c.start);
        EXPECT_EQ(plan->end, c.end);
        auto published = job.run();
        EXPECT_EQ(published.has_value(), c.published);
        if (published) {
            fs::remove(*published);
        } else {
            EXPECT_EQ(published.error().step, "verify");
            EXPECT_TRUE(published.error().exitCode.has_value());
        }
        EXPECT_EQ(test::folderEntries(dir / "out"), std::vector<std::string>{});
    }
}

} // namespace
} // namespace kestrova::engine
