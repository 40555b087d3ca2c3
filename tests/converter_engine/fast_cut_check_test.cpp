#include "converter_engine/fast_cut_check.h"

#include "tests/support/child_process_test.h"
#include "tests/support/helper_tools.h"
#include "tests/support/temp_dir.h"

#include <cstdint>
#include <utility>

namespace kestrova::engine::FastCut {
namespace {

constexpr const char* kNoPicture = "The copied boundary did not decode any video. It was not published.";

// Where the top-level "mdat" box's payload lies in an MP4's bytes.
std::pair<std::size_t, std::size_t> mediaData(const std::string& bytes)
{
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i)
            size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
        std::size_t header = 8;
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
            header = 16;
        }
        if (size < header)
            break;
        if (bytes.compare(at + 4, 4, "mdat") == 0)
            return {at + header, at + size};
        at += size;
    }
    ADD_FAILURE() << "no mdat box";
    return {0, 0};
}

class BoundaryCheckTest : public test::ChildProcessTest {
protected:
    // A copy of `clip` with the media data between the fractions `from` and `to` overwritten.
    std::filesystem::path damaged(const std::filesystem::path& clip, const char* name, double from, double to)
    {
        std::string bytes = test::readFile(clip);
        const auto [begin, end] = mediaData(bytes);
        for (auto i = begin + static_cast<std::size_t>(from * (end - begin));
             i < begin + static_cast<std::size_t>(to * (end - begin)); ++i)
            bytes[i] = static_cast<char>(i * 131 + 7);
        test::writeFile(dir / name, bytes);
        return dir / name;
    }

    test::TempDir dir;
    base::CancelToken cancel;
    JobSteps steps{"/nonexistent/source.mp4", test::helperTools(), EncoderCapabilityPolicy{}, cancel};
};

// One ffmpeg decides for both seconds; when it refuses, each second's own decode words the
// failure as it always did, so the caller can tell the first second from the last.
TEST_F(BoundaryCheckTest, OneRunDecidesAndARefusalIsToldApart)
{
    // Keyframes every 2 s: the last second of 3 decodes from 2 s on, apart from the first.
    const auto clip = test::makeClip(dir / "clip.mp4", 3.0, true, 50, "160x120");
    // Video for 1 s and audio for 3 s: the last second, counted from the file's end, has no picture.
    test::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                     "sine=duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                     (dir / "short-video.mp4").string()});
    enum class Verdict { passes, failsWithExitCode, decodesNothing };
    struct Case {
        const char* name;
        std::filesystem::path file;
        bool oneRunPasses;
        Verdict first;
        Verdict last;
    };
    const Case cases[] = {
        {"whole", clip, true, Verdict::passes, Verdict::passes},
        {"first second damaged", damaged(clip, "first.mp4", 0.05, 0.25), false, Verdict::failsWithExitCode,
         Verdict::passes},
        {"last second damaged", damaged(clip, "last.mp4", 0.75, 0.95), false, Verdict::passes,
         Verdict::failsWithExitCode},
        {"no picture in the last second", dir / "short-video.mp4", false, Verdict::passes, Verdict::decodesNothing},
    };
    const auto check = [](const std::expected<void, JobFailure>& result, Verdict expected) {
        switch (expected) {
        case Verdict::passes:
            EXPECT_TRUE(result) << result.error().stderrTail;
            break;
        case Verdict::failsWithExitCode:
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().step, "verify");
            EXPECT_TRUE(result.error().exitCode);
            EXPECT_FALSE(result.error().wasCancelled);
            break;
        case Verdict::decodesNothing:
            EXPECT_EQ(result, std::unexpected(JobFailure{"verify", std::nullopt, kNoPicture, false}));
            break;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto oneRun = steps.runStep("verify", steps.tools().ffmpeg, boundaryCheckArguments(c.file),
                                    {.timeoutSeconds = JobSteps::kBoundaryDecodeTimeoutSeconds});
        EXPECT_EQ(oneRun && *oneRun && **oneRun >= 1, c.oneRunPasses);
        // A quiet machine decodes the two seconds apart from the start: the same verdicts.
        for (BoundaryDecodes how : {BoundaryDecodes::together, BoundaryDecodes::apart}) {
            SCOPED_TRACE(how == BoundaryDecodes::together ? "together" : "apart");
            const BoundaryVerdicts verdicts = checkBoundaries(steps, c.file, how);
            check(verdicts.first, c.first);
            check(verdicts.last, c.last);
        }
    }
}

TEST_F(BoundaryCheckTest, ACancelledCheckIsReportedAsCancelled)
{
    const auto clip = test::makeClip(dir / "clip.mp4", 1.0, false, 25, "160x120");
    cancel.cancel(5);
    const BoundaryVerdicts together = checkBoundaries(steps, clip, BoundaryDecodes::together);
    ASSERT_FALSE(together.first);
    EXPECT_TRUE(together.first.error().wasCancelled);
    EXPECT_TRUE(together.last);
    const BoundaryVerdicts apart = checkBoundaries(steps, clip, BoundaryDecodes::apart);
    for (const auto* verdict : {&apart.first, &apart.last}) {
        ASSERT_FALSE(*verdict);
        EXPECT_TRUE(verdict->error().wasCancelled);
    }
}

// The second ffmpeg start-up is spent only where it finds a core of its own: a machine busy
// now or over the last minute, or a process held to few cores, decodes both seconds in one run.
TEST(BoundaryDecodesTest, ApartOnlyWithCoresToSpare)
{
    struct Case {
        const char* name;
        std::optional<base::CpuLoad> load;
        BoundaryDecodes expected;
    };
    const Case cases[] = {
        {"quiet", base::CpuLoad{8, 8, 0.3, 2}, BoundaryDecodes::apart},
        {"quiet, held to six cores", base::CpuLoad{6, 8, 2.5, 3}, BoundaryDecodes::apart},
        {"busy over the last minute", base::CpuLoad{8, 8, 9.5, 2}, BoundaryDecodes::together},
        {"a load that just started", base::CpuLoad{8, 8, 0.5, 10}, BoundaryDecodes::together},
        {"held to two cores", base::CpuLoad{2, 8, 0.1, 1}, BoundaryDecodes::together},
        {"load unknown", std::nullopt, BoundaryDecodes::together},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(boundaryDecodesFor(c.load), c.expected);
    }
    const auto now = base::readCpuLoad();
    ASSERT_TRUE(now);
    EXPECT_GE(now->allowedCores, 1);
    EXPECT_LE(now->allowedCores, now->onlineCores);
    EXPECT_GE(now->runnable, 1) << "the reading thread itself runs";
}

} // namespace
} // namespace kestrova::engine::FastCut
