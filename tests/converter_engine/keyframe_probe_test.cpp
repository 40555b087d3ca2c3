/*
 * Tests KeyframeProbe::search end to end, with the helpers folder's ffprobe run on clips encoded
 * once for the whole suite. probed() reads each clip's MediaInfo for its timeline start and video
 * duration, which the searches then use. Each search gets a fresh CancelToken and returns either a
 * time or a SearchError, which holds a Failure or a base::SysError. Cases check each direction on
 * a real clip, the limit of one bounded scan, refusals before any process starts, and tool output
 * that cannot be read.
 */
#include "converter_engine/keyframe_probe.h"
#include "converter_engine/media_probe.h"
#include "kestrova_base/threads/cancel_token.h"

#include "tests/support/child_process_test.h"
#include "tests/support/fake_tool.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace kestrova::engine::KeyframeProbe {
namespace {

class KeyframeSearchTest : public test::ChildProcessTest {
protected:
    // Runs once per suite, so the two encodes are shared by every test; s_dir keeps them until
    // TearDownTestSuite.
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<test::TempDir>();
        // Keyframes at 0, 2, 4, 6 and 8 s of a 10 s clip.
        test::makeClip(*s_dir / "clip.mp4", 10.0, true, 50, "160x120");
        // 11,000 frames at 1,000 fps with one keyframe: more packets than one scan reads.
        test::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x32:rate=1000:duration=11", "-c:v", "libx264",
                         "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "100000", "-keyint_min", "100000",
                         "-sc_threshold", "0", "-an", (*s_dir / "dense.mp4").string()});
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    // Uses EXPECT, not ASSERT, because gtest's ASSERT cannot return a value. On failure it returns
    // an empty MediaInfo, so the caller's ASSERT on timelineStart stops the test.
    static MediaInfo probed(const std::filesystem::path& file)
    {
        base::CancelToken cancel;
        auto info = MediaProbe::probeCancellable(file, ffprobe(), cancel, 30, false, MediaInputPolicy::unrestricted);
        EXPECT_TRUE(info.has_value());
        return info.value_or(MediaInfo{});
    }

    static std::filesystem::path ffprobe() { return test::helpersDir() / "ffprobe"; }
    static std::filesystem::path clip() { return *s_dir / "clip.mp4"; }
    static std::filesystem::path dense() { return *s_dir / "dense.mp4"; }

    test::TempDir dir;
    static std::unique_ptr<test::TempDir> s_dir;
};

std::unique_ptr<test::TempDir> KeyframeSearchTest::s_dir;

// The clip's own video duration is the media end, so atOrAfter past the last keyframe at 8 falls
// back to end, while end + 1 is never reached by the stream. The time 15 lies beyond the 10 s
// file, so no listing covers it.
TEST_F(KeyframeSearchTest, EachDirectionOnARealClip)
{
    const MediaInfo info = probed(clip());
    ASSERT_TRUE(info.timelineStart && info.videoDuration);
    const double end = *info.videoDuration;
    struct Case {
        const char* what;
        Direction direction;
        std::optional<double> mediaEnd;
        double time;
        std::expected<double, SearchError> answer;
    };
    const Case cases[] = {
        {"previous at a keyframe", Direction::previous, std::nullopt, 4, 2},
        {"next at a keyframe", Direction::next, std::nullopt, 4, 6},
        {"at or before at a keyframe", Direction::atOrBefore, std::nullopt, 4, 4},
        {"at or after at a keyframe", Direction::atOrAfter, std::nullopt, 4, 4},
        {"at or before between keyframes", Direction::atOrBefore, std::nullopt, 5.3, 4},
        {"at or after between keyframes", Direction::atOrAfter, std::nullopt, 5.3, 6},
        {"previous before the first", Direction::previous, std::nullopt, 0, std::unexpected(Failure::missing)},
        {"next after the last", Direction::next, std::nullopt, 8.5, std::unexpected(Failure::missing)},
        {"at or after the last without a media end", Direction::atOrAfter, std::nullopt, 8.5,
         std::unexpected(Failure::missing)},
        {"the media end after the last keyframe", Direction::atOrAfter, end, 8.5, end},
        {"the media end itself", Direction::atOrAfter, end, end, end},
        {"a media end the stream does not reach", Direction::atOrAfter, end + 1, 8.5, std::unexpected(Failure::missing)},
        {"at or before past the end of the file", Direction::atOrBefore, std::nullopt, 15,
         std::unexpected(Failure::missing)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        base::CancelToken cancel;
        EXPECT_EQ(search({.source = clip(), .ffprobe = ffprobe(), .timelineStart = info.timelineStart,
                          .direction = c.direction, .mediaEnd = c.mediaEnd, .time = c.time}, cancel), c.answer);
    }
}

// A keyframe at 0 only proves atOrBefore up to where the scan's packets reach; 9.5 lies inside
// that and 10.5 does not.
TEST_F(KeyframeSearchTest, BoundedScanDoesNotReachTheTime)
{
    const MediaInfo info = probed(dense());
    ASSERT_TRUE(info.timelineStart);
    base::CancelToken first;
    // The scan of 10,000 packets from 0 ends at 10 s: the keyframe at 0 is not proof enough for 10.5 s.
    EXPECT_EQ(search({.source = dense(), .ffprobe = ffprobe(), .timelineStart = info.timelineStart,
                      .direction = Direction::atOrBefore, .time = 10.5}, first),
              std::unexpected(SearchError(Failure::missing)));
    base::CancelToken second;
    EXPECT_EQ(search({.source = dense(), .ffprobe = ffprobe(), .timelineStart = info.timelineStart,
                      .direction = Direction::atOrBefore, .time = 9.5}, second), 0.0);
}

// Bad timing is refused before anything is launched: even with a tool path that does not exist,
// the answer is a timing failure, not a SysError.
TEST_F(KeyframeSearchTest, RefusalsWithoutAProcess)
{
    const auto neverRun = dir / "no-such-ffprobe"; // launching it would fail with a system error
    struct Case {
        const char* what;
        std::optional<double> timelineStart;
        double time;
    };
    const Case cases[] = {
        {"no timeline start", std::nullopt, 1},
        {"negative time", 0.0, -1},
        {"time not finite", 0.0, std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        base::CancelToken cancel;
        EXPECT_EQ(search({.source = clip(), .ffprobe = neverRun, .timelineStart = c.timelineStart,
                          .direction = Direction::next, .time = c.time}, cancel),
                  std::unexpected(SearchError(Failure::timing)));
    }

    base::CancelToken missing;
    // With valid timing the launch is tried, and the missing tool shows up as a base::SysError
    // inside SearchError.
    auto launch = search({.source = clip(), .ffprobe = neverRun, .timelineStart = 0.0, .direction = Direction::next,
                          .time = 1}, missing);
    ASSERT_FALSE(launch.has_value());
    EXPECT_TRUE(std::holds_alternative<base::SysError>(launch.error()));

    // A token already cancelled ends the search as cancelled, even with a working ffprobe.
    base::CancelToken cancelled;
    cancelled.cancel(5);
    EXPECT_EQ(search({.source = clip(), .ffprobe = ffprobe(), .timelineStart = 0.0, .direction = Direction::next,
                      .time = 1}, cancelled),
              std::unexpected(SearchError(Failure::cancelled)));
}

TEST_F(KeyframeSearchTest, ToolTroubleIsATimingFailure)
{
    // The three scripts cover a non-zero exit despite a readable empty listing, a clean exit with
    // no output, and several megabytes of spaces. Each is a timing failure.
    const auto failing = test::writeScript(dir / "failing", "echo '{\"packets\":[]}'; exit 1\n");
    const auto silent = test::writeScript(dir / "silent", "exit 0\n");
    const auto huge = test::writeScript(dir / "huge", "head -c 5242880 /dev/zero | tr '\\0' ' '\n");
    for (const auto& tool : {failing, silent, huge}) {
        SCOPED_TRACE(tool.filename().string());
        base::CancelToken cancel;
        EXPECT_EQ(search({.source = clip(), .ffprobe = tool, .timelineStart = 0.0, .direction = Direction::atOrBefore,
                          .time = 1}, cancel),
                  std::unexpected(SearchError(Failure::timing)));
    }

    // A source ffprobe cannot read is also a timing failure, not a SysError.
    const auto textFile = dir / "notes.mp4";
    test::writeFile(textFile, "not a movie\n");
    base::CancelToken cancel;
    EXPECT_EQ(search({.source = textFile, .ffprobe = ffprobe(), .timelineStart = 0.0,
                      .direction = Direction::atOrBefore, .time = 1}, cancel),
              std::unexpected(SearchError(Failure::timing)));
}

} // namespace
} // namespace kestrova::engine::KeyframeProbe
