/*
 * Checks the seeking frame extraction from plan to pictures. planSeekExtraction groups sorted
 * still timestamps into seek inputs and splits the inputs into passes. Each pass is bounded by
 * inputs per pass, stills per pass and a memory bound taken from the frame size, and a plan that
 * would not pay is refused unless forced. runSeekExtraction then runs those passes through ffmpeg.
 * The planning cases use made-up keyframe lists. The fixture tests cut one clip per suite, log its
 * frames with showinfo, and require the seeking run to write the same names and picture checksums
 * as a whole-window decode, in both containers and through FrameExtractionJob.
 */
#include "converter_engine/frame_export/seek_extraction.h"

#include "converter_engine/ffmpeg_command_builder.h"
#include "converter_engine/frame_export/frame_extraction_job.h"
#include "converter_engine/frame_export/frame_passes.h"
#include "converter_engine/frame_export/showinfo_parser.h"

#include "tests/converter_engine/frame_export/export_comparison.h"
#include "tests/support/child_process_test.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <sstream>

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;
using test_export::pictureMd5s;
using test::helperTools;
using Input = FFmpegCommandBuilder::FrameSeekInput;

// Red, a moving test picture, blue, another moving picture: 12 s at 25 fps with keyframes only
// at 0 and 10 s and reordered frames, so most stills lie deep inside a group of pictures.
void makeCutClip(const fs::path& mp4, const fs::path& mkv)
{
    // -g 250 and -keyint_min 250 with -sc_threshold 0 keep x264 from placing keyframes anywhere
    // but every 250 frames, which at 25 fps is 0 s and 10 s. -bf 3 allows B-frames, so decode
    // order differs from presentation order.
    test::makeCachedMedia({"-f", "lavfi", "-i", "color=c=red:s=320x180:r=25:d=2", "-f", "lavfi", "-i",
                           "testsrc=s=320x180:r=25:d=5", "-f", "lavfi", "-i", "color=c=blue:s=320x180:r=25:d=1", "-f",
                           "lavfi", "-i", "testsrc2=s=320x180:r=25:d=4", "-filter_complex",
                           "[0][1][2][3]concat=n=4:v=1:a=0,format=yuv420p", "-c:v", "libx264", "-preset",
                           "veryfast", "-g", "250", "-keyint_min", "250", "-sc_threshold", "0", "-bf", "3"},
                          mp4);
    // A stream copy, so the Matroska clip holds the same encoded frames as the MP4 under another
    // container.
    test::runFFmpeg({"-i", mp4.string(), "-c", "copy", mkv.string()});
}

// Every frame the analysis would log from `start` (its seek, empty for none), keyframes marked.
struct Logged {
    // Parsed showinfo frames, in the order ffmpeg logged them.
    std::vector<ShowinfoParser::Frame> frames;
    // Pts of the frames whose log line carries iskey:1.
    std::vector<std::int64_t> keyframes;
    // The parser's time base text, or empty when no line gave one.
    std::string timeBase;
};

// Runs the helper ffmpeg with the showinfo filter into the null muxer and parses its output line
// by line. A line that fails to parse fails the test, but the loop goes on. Lines that parse to an
// empty result are not frames and are skipped.
Logged logFrames(const fs::path& clip, const std::string& start)
{
    std::vector<std::string> argv{(test::helpersDir() / "ffmpeg").string(), "-hide_banner", "-nostdin", "-nostats", "-loglevel",
                                  "info"};
    // -noaccurate_seek before -i keeps the frames between the keyframe and start, so the log
    // begins at the keyframe before start. In this clip that keyframe is 0 s for any start below
    // 10 s, which is why the trimmed cases still log 300 frames.
    if (!start.empty())
        argv.insert(argv.end(), {"-noaccurate_seek", "-ss", start});
    // 0:V:0 is the first video stream that is not an attached picture; showinfo writes its lines
    // at level info, which is where the parser reads them.
    argv.insert(argv.end(), {"-i", clip.string(), "-map", "0:V:0", "-vf", "showinfo", "-f", "null", "-"});
    const auto run = test::runCommand(argv);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    Logged logged;
    ShowinfoParser parser;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        auto parsed = parser.parseLine(line);
        EXPECT_TRUE(parsed) << line;
        if (parsed && *parsed) {
            logged.frames.push_back(**parsed);
            // The keyframe flag is read from the raw line and matched with a space on each side,
            // so only the whole iskey:1 field counts.
            if (line.find(" iskey:1 ") != std::string::npos)
                logged.keyframes.push_back((**parsed).pts);
        }
    }
    // An empty time base here means the parser saw no line that gave one.
    logged.timeBase = parser.timeBase().value_or("");
    return logged;
}

TEST(SeekExtractionPlan, RunsOfNearbyStillsShareAnInputAndOnlyAPayingPlanIsMade)
{
    const std::vector<std::int64_t> keyframes{0, 2000, 4000, 6000, 8000, 10000, 12000, 14000,
                                              16000, 18000, 20000, 22000, 24000, 26000, 28000};
    // Keyframes every 2 s in a 1/1000 time base. Stills 0 and 1000 share one input seeked from 0,
    // and 9000 and 9040 share another. 15000 and 29967 get one input each, so firstNumber is the
    // 1-based position of each input's first still among all six: 1, 3, 5, 6.
    SeekPlanRequest request{.stills = {0, 1000, 9000, 9040, 15000, 29967},
                            .keyframes = keyframes,
                            .timeBase = "1/1000",
                            .windowSeconds = 30,
                            .frameWidth = 320,
                            .frameHeight = 180};
    auto plan = planSeekExtraction(request);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->passes.size(), 1u);
    struct Expected {
        std::int64_t seek;
        std::vector<std::int64_t> timestamps;
        std::int64_t firstNumber;
    };
    // A seek lands a little after the still's keyframe, never after the still itself.
    const std::vector<Expected> expected{
        {0, {0, 1000}, 1}, {8'131'000, {9000, 9040}, 3}, {14'131'000, {15000}, 5}, {28'131'000, {29967}, 6}};
    // Each input's absolute seek is the analysis start plus its offset, while offsets, timestamps
    // and numbering stay fixed. The same table therefore checks both the untrimmed plan and the
    // one after a 12.5 s start; for still 9000 the offset is 8.131 s, after its 8 s keyframe and
    // before 9 s.
    const auto check = [&](const SeekPass& pass, std::int64_t start) {
        ASSERT_EQ(pass.size(), expected.size());
        for (std::size_t i = 0; i < pass.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(pass[i].seekMicroseconds, start + expected[i].seek);
            EXPECT_EQ(pass[i].offsetMicroseconds, expected[i].seek);
            EXPECT_EQ(pass[i].timestamps, expected[i].timestamps);
            EXPECT_EQ(pass[i].firstNumber, expected[i].firstNumber);
        }
    };
    check(plan->passes[0], 0);
    // The first four terms are each input's span from its keyframe to its last still, e.g. 9040 −
    // 8000 ms = 1.04 s for the second input.
    EXPECT_NEAR(plan->decodedSeconds, 1.0 + 1.04 + 1.0 + 1.967 + 4 * 1.5 + 2.0, 1e-9);

    // After the analysis's own seek, every input keeps its timestamps by the same shift.
    SeekPlanRequest trimmed = request;
    // startText must be a decimal with six places; the "12.5" below is refused even when forced.
    trimmed.startText = "12.500000";
    plan = planSeekExtraction(trimmed);
    ASSERT_TRUE(plan);
    check(plan->passes[0], 12'500'000);

    // evenForced marks malformed requests that force cannot rescue; the others are refused only
    // because seeking would not pay.
    struct Refused {
        const char* name;
        std::function<void(SeekPlanRequest&)> change;
        bool evenForced;
    };
    const Refused refused[] = {
        {"stills out of order", [](SeekPlanRequest& r) { r.stills = {1000, 0}; }, true},
        {"a still twice", [](SeekPlanRequest& r) { r.stills = {0, 1000, 1000}; }, true},
        {"no stills", [](SeekPlanRequest& r) { r.stills = {}; }, true},
        {"unreadable time base", [](SeekPlanRequest& r) { r.timeBase = "1/0"; }, true},
        {"unreadable start", [](SeekPlanRequest& r) { r.startText = "12.5"; }, true},
        // Keyframes 10 s apart: every still decodes most of its group of pictures.
        {"far keyframes", [](SeekPlanRequest& r) { r.keyframes = {0, 10000, 20000}; }, false},
        {"a short window", [](SeekPlanRequest& r) { r.windowSeconds = 8; }, false},
    };
    // Every change is refused without force. With force, only the cost refusals (the far keyframes
    // and the short window) yield a plan.
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        SeekPlanRequest changed = request;
        c.change(changed);
        EXPECT_FALSE(planSeekExtraction(changed));
        changed.force = true;
        EXPECT_EQ(planSeekExtraction(changed).has_value(), !c.evenForced);
    }
}

TEST(SeekExtractionPlan, PassesStayWithinTheirInputAndStillLimits)
{
    // Up to 1080p the per-pass limit is kSeekInputsPerPass. Larger frames get fewer inputs, down
    // to one at 8K, and a zero size still gets one.
    EXPECT_EQ(seekInputsPerPass(320, 180), kSeekInputsPerPass);
    EXPECT_EQ(seekInputsPerPass(1920, 1080), kSeekInputsPerPass);
    EXPECT_EQ(seekInputsPerPass(3840, 2160), 4u);
    EXPECT_EQ(seekInputsPerPass(7680, 4320), 1u);
    EXPECT_EQ(seekInputsPerPass(0, 0), 1u);
    EXPECT_EQ(seekInputsAtOnce(1920, 1080), 19u); // 512 MiB of decoders, about 28 MB an input
    // At small frames the memory bound never bites: it equals full passes times the most passes
    // allowed side by side.
    EXPECT_EQ(seekInputsAtOnce(320, 180), kSeekInputsPerPass * kSeekParallelPassesMaximum);
    EXPECT_EQ(seekInputsAtOnce(7680, 4320), 1u);

    struct Case {
        const char* name;
        std::int64_t count;
        std::int64_t step; // pts between stills, time base 1/1000
        std::int64_t width;
        std::int64_t height;
        std::size_t parallel;
        std::size_t passes;
        // The parallelPasses the plan settles on; at 8K it drops to 1 however many were asked.
        std::size_t sideBySide;
    };
    const Case cases[] = {
        {"far apart, small frames", 20, 2000, 320, 180, 1, 2, 1},       // 10 + 10 inputs
        {"far apart, 1080p", 20, 2000, 1920, 1080, 1, 2, 1},            // 10 + 10
        {"far apart, 8K", 3, 2000, 7680, 4320, 1, 3, 1},                // one input a pass
        {"one long run", 100, 40, 320, 180, 1, 4, 1},                   // 32 stills a pass
        // Side by side, the passes share the bound: 16 inputs of 1080p at once.
        {"far apart, 1080p, side by side", 20, 2000, 1920, 1080, 4, 5, 4}, // 4 inputs a pass
        // Within the bound all inputs are one wave, however many passes share them.
        {"18 far apart, 1080p, side by side", 18, 2000, 1920, 1080, 4, 4, 4}, // 5, 5, 4, 4
        {"20 far apart, 1080p, 8 side by side", 20, 2000, 1920, 1080, 8, 10, 8}, // 2 a pass
        {"few, side by side", 5, 2000, 320, 180, 4, 4, 4},              // 2 + 1 + 1 + 1
        {"one input, side by side", 1, 2000, 320, 180, 4, 1, 4},
        {"8K, side by side", 3, 2000, 7680, 4320, 4, 3, 1},
        {"one long run, side by side", 100, 40, 320, 180, 4, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With keyframesDense, a huge window and force, cost never refuses, so only the input,
        // still and memory limits shape the passes.
        SeekPlanRequest request{.keyframesDense = true, .timeBase = "1/1000", .windowSeconds = 1e6,
                                .frameWidth = c.width, .frameHeight = c.height, .force = true,
                                .parallelPasses = c.parallel};
        for (std::int64_t i = 0; i < c.count; ++i)
            request.stills.push_back(i * c.step);
        auto plan = planSeekExtraction(request);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->passes.size(), c.passes);
        EXPECT_EQ(plan->parallelPasses, c.sideBySide);
        // The 1-based number the next input must start at. Numbering runs on across inputs and
        // passes in plan order and must end one past the last still.
        std::int64_t next = 1;
        std::size_t largest = 0;
        std::size_t smallest = SIZE_MAX;
        // Whichever passes run side by side, their inputs stay within the bound.
        std::vector<std::size_t> sizes;
        for (const SeekPass& pass : plan->passes)
            sizes.push_back(pass.size());
        // The parallelPasses largest passes are the heaviest set that could run at once, and their
        // inputs must stay within seekInputsAtOnce. E.g. 20 far stills at 1080p, 4 side by side: 5
        // passes of 4, and 16 ≤ 19.
        std::ranges::sort(sizes, std::greater<>());
        sizes.resize(std::min(sizes.size(), plan->parallelPasses));
        EXPECT_LE(std::accumulate(sizes.begin(), sizes.end(), std::size_t(0)), seekInputsAtOnce(c.width, c.height));
        for (const SeekPass& pass : plan->passes) {
            EXPECT_LE(pass.size(), seekInputsPerPass(c.width, c.height));
            largest = std::max(largest, pass.size());
            smallest = std::min(smallest, pass.size());
            std::size_t stills = 0;
            for (const Input& input : pass) {
                EXPECT_EQ(input.firstNumber, next);
                next += std::int64_t(input.timestamps.size());
                stills += input.timestamps.size();
            }
            // kSeekStillsPerPass bounds stills, which outnumber inputs when nearby stills share
            // one; the 100-still run at 40 ms needs 4 passes.
            EXPECT_LE(stills, kSeekStillsPerPass);
        }
        // Inputs are spread over the passes so that no two passes differ by more than one input.
        EXPECT_LE(largest - smallest, 1u) << "inputs spread unevenly";
        EXPECT_EQ(next, c.count + 1);
    }
}

// Passes side by side end when the longest one does: a still deep in its group of pictures costs
// its decoding from the keyframe, so four such inputs and four on keyframes are not split four
// and four. Beyond the memory bound, or with too few passes at once, the inputs are counted.
TEST(SeekExtractionPlan, PassesSideBySideShareTheDecodingOut)
{
    struct Case {
        const char* name;
        std::int64_t width;
        std::int64_t height;
        std::size_t parallel;
        std::vector<std::size_t> sizes;
    };
    // At 8K only one input fits in memory at once, so each input becomes its own pass, whatever
    // parallelism is asked.
    const Case cases[] = {
        {"one wave", 320, 180, 2, {3, 5}},      // 3 × 3.4 s against 3.4 s + 4 × 1.5 s
        {"one wave of three", 320, 180, 3, {2, 2, 4}},
        {"one pass at a time", 320, 180, 1, {8}},
        {"beyond the bound", 7680, 4320, 2, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeekPlanRequest request{.timeBase = "1/1000", .windowSeconds = 1e6, .frameWidth = c.width,
                                .frameHeight = c.height, .force = true, .parallelPasses = c.parallel};
        for (std::int64_t keyframe = 0; keyframe <= 30'000; keyframe += 2000)
            request.keyframes.push_back(keyframe);
        // Four stills 1.9 s past a keyframe, then four on keyframes. Passes take consecutive
        // stills, so with two at once the split 3 | 5 costs 10.2 s against 9.4 s, while 4 | 4
        // would give the first pass four deep stills, 13.6 s. With three at once, 2 | 2 | 4 costs
        // 6.8, 6.8 and 6.0 s.
        request.stills = {1900, 5900, 9900, 13900, 16000, 20000, 24000, 28000};
        auto plan = planSeekExtraction(request);
        ASSERT_TRUE(plan);
        std::vector<std::size_t> sizes;
        for (const SeekPass& pass : plan->passes)
            sizes.push_back(pass.size());
        EXPECT_EQ(sizes, c.sizes);
    }
}

// Builds the cut clip in both containers once for the whole suite in a shared folder; each test
// still gets its own dir for outputs.
class SeekExtractionTest : public test::ChildProcessTest {
protected:
    static void SetUpTestSuite()
    {
        clips = std::make_unique<test::TempDir>();
        makeCutClip(*clips / "cuts.mp4", *clips / "cuts.mkv");
    }
    static void TearDownTestSuite() { clips.reset(); }

    // Static, so the clips outlive each test until TearDownTestSuite frees them.
    static inline std::unique_ptr<test::TempDir> clips;
    test::TempDir dir;
};

// The stills a seeking extraction writes are the pictures the whole-window decode writes: the
// first frame, both sides of each cut, frames deep inside a group of pictures, the keyframe at
// 10 s with its neighbours, and the last frame; in MP4 and Matroska, from the start and after a
// trim start, in one pass and one input per pass.
TEST_F(SeekExtractionTest, StillsAreThePicturesOfTheWholeWindowDecode)
{
    struct Case {
        const char* container;
        const char* start;
        bool png;
        std::int64_t width; // the memory bound's frame size: 8K gives one input per pass
        std::int64_t height;
        std::size_t parallel = 1; // passes side by side
    };
    const Case cases[] = {
        {"mp4", "", false, 320, 180},
        {"mkv", "", true, 320, 180},
        {"mp4", "3.300000", false, 7680, 4320},
        {"mkv", "4.100000", false, 320, 180},
        {"mp4", "", false, 320, 180, 4},
        {"mkv", "4.100000", true, 320, 180, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.container) + " from " + c.start + ", " + std::to_string(c.parallel) + " at once");
        const fs::path clip = *clips / (std::string("cuts.") + c.container);
        const Logged logged = logFrames(clip, c.start);
        // 12 s at 25 fps is 300 frames, with keyframes only at 0 s and 10 s.
        ASSERT_EQ(logged.frames.size(), 300u);
        ASSERT_EQ(logged.keyframes.size(), 2u);
        // Indices by frame at 25 fps: 49 and 50 straddle the cut at 2 s, 174 and 175 the one at 7
        // s, and 199 and 200 the one at 8 s. 249 to 251 surround the keyframe at frame 250, 120
        // and 280 lie deep in a group, and 298 and 299 end the clip.
        std::vector<std::int64_t> pts;
        for (std::size_t index : {0, 1, 49, 50, 120, 174, 175, 199, 200, 249, 250, 251, 280, 298, 299})
            pts.push_back(logged.frames[index].pts);
        // An empty start means no trim and a start of 0 s.
        const double start = c.start[0] ? std::stod(c.start) : 0.0;

        const std::string name = std::string(c.container) + c.start + "-" + std::to_string(c.parallel);
        const fs::path whole = dir / (name + "-whole");
        const fs::path seeked = dir / (name + "-seeked");
        fs::create_directories(whole);
        fs::create_directories(seeked);
        const PassContext context{helperTools().ffmpeg, base::CancelToken(), 60};
        ExtractionStream stream(64, nullptr, 12.0);
        // The reference run: a whole-window decode of the same pts into whole, which the stream
        // records and checkExtraction confirms.
        ASSERT_TRUE(runExtractionPass(context,
                                      FFmpegCommandBuilder::frameExtractionArguments(
                                          {.input = clip, .startSeconds = start, .timestamps = pts,
                                           .longestEdge = 64, .png = c.png, .outputFolder = whole}),
                                      stream));
        ASSERT_TRUE(checkExtraction(stream, pts));

        // Dense keyframes: every still seeks on its own unless it follows another closely.
        auto plan = planSeekExtraction({.stills = pts, .keyframesDense = true, .timeBase = logged.timeBase,
                                        .startText = c.start, .windowSeconds = 12, .frameWidth = c.width,
                                        .frameHeight = c.height, .force = true, .parallelPasses = c.parallel});
        ASSERT_TRUE(plan);
        std::size_t inputs = 0;
        for (const auto& pass : plan->passes)
            inputs += pass.size();
        // The stills spread over several inputs, so the run really seeks more than once.
        EXPECT_GE(inputs, 5u);
        // With several passes allowed, the plan must use at least that many, so the side-by-side
        // path is exercised.
        if (c.parallel > 1) {
            EXPECT_GE(plan->passes.size(), c.parallel);
        }
        std::vector<double> progress;
        // The callback dereferences every report, so each progress report here must carry a value.
        auto frames = runSeekExtraction(context, *plan,
                                        {.input = clip, .longestEdge = 64, .png = c.png, .outputFolder = seeked,
                                         .maximumLongEdge = 64,
                                         .onProgress = [&](std::optional<double> f) { progress.push_back(*f); }});
        ASSERT_TRUE(frames) << frames.error().stderrTail;
        ASSERT_EQ(frames->size(), pts.size());
        // One frame comes back per pts, in the planned order.
        for (std::size_t i = 0; i < pts.size(); ++i)
            EXPECT_EQ((*frames)[i].pts, pts[i]);
        const auto collected = stream.collected();
        // Sizes must match the whole decode's, which used the same 64-pixel longest edge.
        ASSERT_EQ(collected.size(), frames->size());
        for (std::size_t i = 0; i < collected.size(); ++i) {
            EXPECT_EQ((*frames)[i].width, collected[i].width);
            EXPECT_EQ((*frames)[i].height, collected[i].height);
        }
        // Progress is reported once per still and never goes back, and the seeking run ends at
        // 0.95, not 1.
        EXPECT_EQ(progress.size(), pts.size());
        EXPECT_TRUE(std::ranges::is_sorted(progress));
        EXPECT_DOUBLE_EQ(progress.back(), 0.95);

        // First the same file names as the whole decode, then byte-identical pictures by their MD5
        // lists, which hold one line per picture.
        EXPECT_EQ(test::folderEntries(seeked), test::folderEntries(whole));
        ASSERT_EQ(test::folderEntries(whole).size(), pts.size());
        const std::string pattern = c.png ? "*.png" : "*.jpg";
        const std::string sums = pictureMd5s(whole, pattern);
        EXPECT_EQ(std::ranges::count(sums, '\n'), std::ptrdiff_t(pts.size()));
        EXPECT_EQ(pictureMd5s(seeked, pattern), sums);
    }
}

// A frame the file does not have makes the seeking extraction fail rather than write another.
TEST_F(SeekExtractionTest, AMissingFrameFailsThePass)
{
    const fs::path clip = *clips / "cuts.mp4";
    const Logged logged = logFrames(clip, "");
    ASSERT_EQ(logged.frames.size(), 300u);
    // Frame 10's pts plus one tick is no frame of the file, since frames lie a whole 1/25 s apart;
    // force lets the plan accept it anyway.
    const std::vector<std::int64_t> pts{logged.frames[10].pts, logged.frames[10].pts + 1};
    auto plan = planSeekExtraction({.stills = pts, .keyframesDense = true, .timeBase = logged.timeBase,
                                    .windowSeconds = 12, .frameWidth = 320, .frameHeight = 180, .force = true});
    ASSERT_TRUE(plan);
    const PassContext context{helperTools().ffmpeg, base::CancelToken(), 60};
    auto frames = runSeekExtraction(context, *plan,
                                    {.input = clip, .longestEdge = 64, .outputFolder = dir.path(), .maximumLongEdge = 64});
    // One frame written against two selected: the pass fails at the extraction step and nothing is
    // saved.
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), (JobFailure{"extraction", std::nullopt,
                                          "ffmpeg wrote 1 frames that do not match the 2 selected. Nothing was saved.",
                                          false}));
}

// Passes side by side: the one that fails is reported, not the stop it causes in the others.
TEST_F(SeekExtractionTest, AFailingPassAmongOthersFailsTheExtraction)
{
    const fs::path clip = *clips / "cuts.mp4";
    const Logged logged = logFrames(clip, "");
    ASSERT_EQ(logged.frames.size(), 300u);
    // Stills at frames 10, 100, 200, 200 plus one tick, and 280, planned into four passes. The
    // error reported is the mismatch of the pass holding the stray tick, not the stop it causes in
    // the others.
    const std::vector<std::int64_t> pts{logged.frames[10].pts,  logged.frames[100].pts, logged.frames[200].pts,
                                        logged.frames[200].pts + 1, logged.frames[280].pts};
    auto plan = planSeekExtraction({.stills = pts, .keyframesDense = true, .timeBase = logged.timeBase,
                                    .windowSeconds = 12, .frameWidth = 320, .frameHeight = 180, .force = true,
                                    .parallelPasses = 4});
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->passes.size(), 4u);
    const PassContext context{helperTools().ffmpeg, base::CancelToken(), 60};
    auto frames = runSeekExtraction(context, *plan,
                                    {.input = clip, .longestEdge = 64, .outputFolder = dir.path(), .maximumLongEdge = 64});
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), (JobFailure{"extraction", std::nullopt,
                                          "ffmpeg wrote 1 frames that do not match the 2 selected. Nothing was saved.",
                                          false}));
}

// Runs FrameExtractionJob into out with its work root under work; TearDown fails the test if
// anything is left in work.
class SeekingFrameJobTest : public SeekExtractionTest {
protected:
    void SetUp() override
    {
        fs::create_directory(out);
        fs::create_directory(work);
    }

    void TearDown() override
    {
        EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{}) << "a work or staging folder was left behind";
        SeekExtractionTest::TearDown();
    }

    FrameExtractionJob makeJob(const fs::path& source, FrameExtractionOptions options, FrameExtractionHooks hooks)
    {
        // Every job's staging and scratch folders go under work, which TearDown checks is empty.
        hooks.workRootOverride = work;
        return FrameExtractionJob(source, std::move(options), out, helperTools(), std::move(hooks));
    }

    fs::path out = dir / "out";
    fs::path work = dir / "work";
};

// The same export with and without seeking: the same frames.json and the same pictures.
TEST_F(SeekingFrameJobTest, SeekingPublishesWhatTheWholeDecodePublishes)
{
    struct Case {
        const char* name;
        const char* container;
        FrameSelectionMode mode;
        FrameImageFormat format;
        std::optional<Trim> trim;
    };
    const Case cases[] = {
        {"changes, mp4", "mp4", FrameSelectionMode::changes, FrameImageFormat::jpeg, std::nullopt},
        {"interval, trimmed, mkv, png", "mkv", FrameSelectionMode::interval, FrameImageFormat::png,
         Trim{"1.3", "11.9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameExtractionOptions options;
        options.mode = c.mode;
        options.maxFrames = 12;
        options.maxSize = 64;
        options.format = c.format;
        if (c.trim)
            options.trim = *c.trim;
        std::vector<FrameExtractionResult> results;
        // Each export runs without and then with seeking. extractionHook reports which path was
        // taken, and both results must publish the same frames.json and pictures.
        for (const bool seeking : {false, true}) {
            std::optional<bool> seeked;
            FrameExtractionHooks hooks;
            hooks.seekingExtraction = seeking;
            hooks.extractionHook = [&](bool how) { seeked = how; };
            auto job = makeJob(*clips / (std::string("cuts.") + c.container), options, hooks);
            auto result = job.run();
            ASSERT_TRUE(result) << result.error().step << ": " << result.error().stderrTail;
            EXPECT_EQ(seeked, seeking);
            results.push_back(std::move(*result));
        }
        test_export::expectSameExports(results, c.format, 4u);
    }
}

// Progress runs on through the seeking passes, and a cancellation there ends the export
// without falling back to the whole decode.
TEST_F(SeekingFrameJobTest, CancellingASeekingPassEndsTheExport)
{
    FrameExtractionOptions options;
    options.mode = FrameSelectionMode::interval;
    options.maxFrames = 12;
    options.maxSize = 64;
    FrameExtractionJob* self = nullptr;
    bool extracted = false;
    FrameExtractionHooks hooks;
    hooks.seekingExtraction = true;
    hooks.extractionHook = [&](bool) { extracted = true; };
    auto job = makeJob(*clips / "cuts.mp4", options, hooks);
    // The progress callback needs the job in order to cancel it, so the pointer is set once the
    // job exists.
    self = &job;
    std::vector<double> progress;
    FrameExtractionCallbacks callbacks;
    // Cancels once progress passes one half; the checks below expect that point to lie inside the
    // seeking stage.
    callbacks.onProgress = [&](std::optional<double> fraction) {
        if (!fraction)
            return;
        progress.push_back(*fraction);
        if (*fraction > 0.5)
            self->cancel(1);
    };
    auto result = job.run(callbacks);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, "extraction");
    EXPECT_TRUE(result.error().wasCancelled);
    // The hook never fires, so the cancelled seeking run is not followed by a whole decode.
    EXPECT_FALSE(extracted);
    ASSERT_FALSE(progress.empty());
    EXPECT_GT(progress.back(), 0.5);
    EXPECT_LE(progress.back(), 0.95);
    // Nothing is published after the cancellation.
    EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
}

} // namespace
} // namespace kestrova::engine
