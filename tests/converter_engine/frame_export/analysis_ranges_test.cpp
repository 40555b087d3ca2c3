#include "converter_engine/frame_export/analysis_ranges.h"

#include "converter_engine/frame_export/frame_extraction_job.h"

#include "tests/converter_engine/frame_export/export_comparison.h"
#include "tests/support/child_process_test.h"
#include "tests/support/fake_tool.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;
using test::helperTools;

// 40 frames at 25 fps in 1/12800 (512 ticks a frame), stored with three reordered frames after
// each keyframe, keyframes every 10 frames, the container starting at `start`.
std::string reorderedListing(const std::string& start = "0.000000")
{
    std::string csv;
    for (int gop = 0; gop < 4; ++gop) {
        const int first = gop * 10;
        csv += "packet," + std::to_string(first * 512) + ",K_\n";
        for (int i : {4, 2, 1, 3, 8, 6, 5, 7, 9})
            csv += "packet," + std::to_string((first + i) * 512) + ",__\n";
    }
    return csv + "stream,1/12800\nformat," + start + "\n";
}

TEST(AnalysisRangePlan, CutsOnKeyframesWithTheWholePassTimestamps)
{
    auto parsed = parsePacketListing(reorderedListing());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->keyPts, (std::vector<std::int64_t>{0, 5120, 10240, 15360}));
    EXPECT_EQ(parsed->pts.size(), 40u);
    auto sized = parsePacketListing("packet,0,4000,K_\npacket,512,300,__\nstream,1/12800\nformat,N/A\n");
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->bytes, (std::vector<std::int64_t>{4000, 300}));
    EXPECT_EQ(sized->keyPts, std::vector<std::int64_t>{0});

    struct Case {
        const char* name;
        std::string start;     // the container's
        std::string seek;      // the whole pass's
        std::int64_t shift;    // what ffmpeg adds to every packet's pts
        std::size_t ranges;
    };
    const Case cases[] = {
        {"from the start", "0.000000", "", 0, 4},
        // The keyframe at 0.4 s lies before the window's start: no cut there.
        {"trimmed", "0.000000", "0.500000", -6400, 3},
        // A container start of 21.333 ms shifts by 273.06 ticks, rounded to 273.
        {"container start", "0.021333", "", -273, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto packets = parsePacketListing(reorderedListing(c.start));
        ASSERT_TRUE(packets);
        auto plan = planAnalysisRanges({.input = "in.mp4", .listing = *packets, .startText = c.seek,
                                        .windowSeconds = 10, .inFlight = 4, .gridBytes = 57'600,
                                        .longestEdge = 320, .force = true});
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->ranges.size(), c.ranges);
        EXPECT_FALSE(plan->ranges.front().seekMicroseconds);
        EXPECT_FALSE(plan->ranges.front().startPts);
        EXPECT_FALSE(plan->ranges.back().endPts);
        for (std::size_t i = 1; i < plan->ranges.size(); ++i) {
            const auto& range = plan->ranges[i];
            ASSERT_TRUE(range.startPts && range.seekMicroseconds);
            const std::int64_t keyframe = *range.startPts - c.shift;
            EXPECT_EQ(keyframe % 5120, 0) << "a cut off a keyframe";
            EXPECT_GT(*range.startPts, 0);
            // The seek lands just after the keyframe; the shift gives the whole pass's timestamps.
            const std::int64_t start = c.seek.empty() ? 0 : 500'000;
            EXPECT_EQ(range.offsetMicroseconds, *range.seekMicroseconds - start);
            EXPECT_EQ(*range.seekMicroseconds, keyframe * 1'000'000 / 12'800 + 131'000 - (c.start == "0.021333" ? 21'333 : 0));
            // The range before runs four frames past this one's start.
            EXPECT_EQ(plan->ranges[i - 1].endPts, *range.startPts + 4 * 512);
        }
    }

    // Big packets in the first two groups: the cuts follow the decoding cost, not the frame count.
    PacketListing heavy = *parsed;
    heavy.bytes.assign(40, 0);
    for (std::size_t i = 0; i < 20; ++i)
        heavy.bytes[i] = 100;
    auto weighted = planAnalysisRanges({.listing = heavy, .windowSeconds = 10, .inFlight = 2, .gridBytes = 1,
                                        .frameCost = 1, .force = true});
    ASSERT_TRUE(weighted);
    ASSERT_EQ(weighted->ranges.size(), 2u);
    EXPECT_EQ(weighted->ranges[1].startPts, 10 * 512);

    // Nothing to cut, or nothing exact.
    auto one = parsePacketListing("packet,0,K_\npacket,512,__\nstream,1/12800\nformat,0.000000\n");
    ASSERT_TRUE(one);
    EXPECT_FALSE(planAnalysisRanges({.listing = *one, .windowSeconds = 10, .inFlight = 4, .gridBytes = 1, .force = true}));
    EXPECT_FALSE(parsePacketListing("packet,N/A,K_\nstream,1/12800\n"));
    EXPECT_FALSE(parsePacketListing("packet,0,K_\nstream,0/1\n"));
    EXPECT_FALSE(parsePacketListing("packet,0,K_\n"));
    // Unforced, ranges below their minimum length do not pay.
    EXPECT_FALSE(planAnalysisRanges({.listing = *parsed, .windowSeconds = 10, .inFlight = 4, .gridBytes = 1}));
}

class RangedAnalysisTest : public test::ChildProcessTest {
protected:
    static void SetUpTestSuite()
    {
        clips = std::make_unique<test::TempDir>();
        const std::string s = "s=320x180:r=25";
        // Cuts at 2, 6 and 7 s on keyframes every second, three reordered frames.
        test::makeCachedMedia({"-f", "lavfi", "-i", "color=c=red:" + s + ":d=2", "-f", "lavfi", "-i",
                               "testsrc=" + s + ":d=4", "-f", "lavfi", "-i", "color=c=blue:" + s + ":d=1", "-f", "lavfi",
                               "-i", "testsrc2=" + s + ":d=5", "-filter_complex",
                               "[0][1][2][3]concat=n=4:v=1:a=0,format=yuv420p", "-c:v", "libx264", "-preset",
                               "veryfast", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-bf", "3"},
                              *clips / "bframes.mp4");
        // Variable frame rate (every third frame of a stretch dropped), millisecond timestamps.
        test::makeCachedMedia({"-f", "lavfi", "-i", "testsrc2=" + s + ":d=6", "-f", "lavfi", "-i",
                               "color=c=green:" + s + ":d=2", "-f", "lavfi", "-i", "testsrc=" + s + ":d=5",
                               "-filter_complex",
                               "[0][1][2]concat=n=3:v=1:a=0,format=yuv420p,select='not(between(t\\,3\\,9)*eq(mod(n\\,3)\\,1))'",
                               "-fps_mode", "vfr", "-c:v", "libx264", "-preset", "veryfast", "-g", "20", "-bf", "2"},
                              *clips / "vfr.mkv");
        // Open groups of pictures: leading frames of each group refer to the one before.
        test::makeCachedMedia({"-f", "lavfi", "-i", "testsrc2=" + s + ":d=7", "-f", "lavfi", "-i",
                               "testsrc=" + s + ":d=6", "-filter_complex", "[0][1]concat=n=2:v=1:a=0,format=yuv420p",
                               "-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-x264-params",
                               "open-gop=1:keyint=30:min-keyint=30:scenecut=0"},
                              *clips / "opengop.mp4");
    }
    static void TearDownTestSuite() { clips.reset(); }

    void SetUp() override
    {
        fs::create_directory(out);
        fs::create_directory(work);
    }

    void TearDown() override
    {
        EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{}) << "a work or staging folder was left behind";
        test::ChildProcessTest::TearDown();
    }

    FrameExtractionJob makeJob(const fs::path& source, FrameExtractionOptions options, FrameExtractionHooks hooks,
                               Tools tools = helperTools())
    {
        hooks.workRootOverride = work;
        return FrameExtractionJob(source, std::move(options), out, std::move(tools), std::move(hooks));
    }

    static FrameExtractionOptions options(FrameSelectionMode mode = FrameSelectionMode::changes,
                                          FrameImageFormat format = FrameImageFormat::jpeg,
                                          std::optional<Trim> trim = std::nullopt)
    {
        FrameExtractionOptions o;
        o.mode = mode;
        o.maxFrames = 12;
        o.maxSize = 64;
        o.format = format;
        if (trim)
            o.trim = *trim;
        return o;
    }

    // The export in one pass, then in ranges (or with `tools`); both publish the same folder.
    void expectSameExport(const fs::path& clip, const FrameExtractionOptions& options, bool rangesUsed,
                          const Tools& tools = helperTools())
    {
        std::vector<FrameExtractionResult> results;
        for (const bool ranged : {false, true}) {
            std::optional<bool> analysedInRanges;
            FrameExtractionHooks hooks;
            hooks.rangedAnalysis = ranged;
            hooks.analysisHook = [&](bool how) { analysedInRanges = how; };
            auto job = makeJob(clip, options, hooks, ranged ? tools : helperTools());
            auto result = job.run();
            ASSERT_TRUE(result) << result.error().step << ": " << result.error().stderrTail;
            EXPECT_EQ(analysedInRanges, ranged && rangesUsed);
            results.push_back(std::move(*result));
        }
        test_export::expectSameExports(results, options.format, 3u);
    }

    static inline std::unique_ptr<test::TempDir> clips;
    test::TempDir dir;
    fs::path out = dir / "out";
    fs::path work = dir / "work";
};

// The same frames.json and the same pictures from ranges as from one pass.
TEST_F(RangedAnalysisTest, RangesPublishWhatOnePassPublishes)
{
    struct Case {
        const char* name;
        const char* clip;
        FrameExtractionOptions options;
    };
    const Case cases[] = {
        {"reordered frames, cuts on range edges", "bframes.mp4", options()},
        {"variable frame rate, mkv, png", "vfr.mkv", options(FrameSelectionMode::changes, FrameImageFormat::png)},
        {"open groups of pictures", "opengop.mp4", options()},
        {"open groups, trimmed, interval", "opengop.mp4",
         options(FrameSelectionMode::interval, FrameImageFormat::jpeg, Trim{"1.3", "11.9"})},
        {"trimmed changes", "bframes.mp4", options(FrameSelectionMode::changes, FrameImageFormat::jpeg, Trim{"0.7", "10.5"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameExport(*clips / c.clip, c.options, true);
    }
}

// A range whose ffmpeg fails, or whose frames do not join the next range's, gives way to the
// whole pass, with the same result.
TEST_F(RangedAnalysisTest, AFailingRangeFallsBackToOnePass)
{
    const std::string ffmpeg = (test::helpersDir() / "ffmpeg").string();
    const struct {
        const char* name;
        std::string script;
    } cases[] = {
        {"a range fails", "case \"$*\" in *-itsoffset*rawvideo*) exit 1;; esac\nexec '" + ffmpeg + "' \"$@\""},
        // Later ranges' timestamps shifted by a tick, so their first frames are not the overlap.
        {"a range's frames do not join",
         "next=\nfor a; do shift\n  [ \"$next\" = 1 ] && a=$(awk -v v=\"$a\" 'BEGIN { printf \"%.6f\", v + 0.0001 }')\n"
         "  next=; [ \"$a\" = -itsoffset ] && next=1\n  set -- \"$@\" \"$a\"\ndone\nexec '" + ffmpeg + "' \"$@\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tools tools = helperTools();
        tools.ffmpeg = test::writeScript(dir / "ffmpeg", c.script);
        expectSameExport(*clips / "bframes.mp4", options(), false, tools);
        fs::remove(dir / "ffmpeg");
    }
}

// A cancellation while ranges run ends the export with no ffmpeg left (the fixture checks).
TEST_F(RangedAnalysisTest, CancelDuringRangesLeavesNoFfmpeg)
{
    FrameExtractionJob* self = nullptr;
    std::atomic<int> lines = 0; // both pipes' reader threads of every range
    FrameExtractionHooks hooks;
    hooks.rangedAnalysis = true;
    hooks.analysisLineHook = [&] {
        if (++lines == 40)
            self->cancel(1);
    };
    auto job = makeJob(*clips / "bframes.mp4", options(), hooks);
    self = &job;
    auto result = job.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, "analysis");
    EXPECT_TRUE(result.error().wasCancelled);
    EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
}

} // namespace
} // namespace kestrova::engine
