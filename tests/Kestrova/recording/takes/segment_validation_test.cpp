// Checking ffmpeg-made segments: H.264 with AAC passes, other video or none is no video,
// audio and length expectations are enforced, and the length tolerance is exact.
#include "Kestrova/recording/takes/recording_files.h"
#include "Kestrova/recording/takes/segment_media.h"

#include "tests/Kestrova/recording/takes/segment_fixtures.h"
#include "tests/Kestrova/recording/takes/takes_test_support.h"
#include "tests/support/helper_tools.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>

#include <sys/stat.h>

namespace kestrova::app {
namespace {

using namespace test_support;
using Code = RecordingError::Code;
using test::TempDir;

// Wraps validateSegment with the test's helper tools and a default-constructed cancel token; on
// success the result holds the segment's measured length in seconds.
recording_folders::Result<double> validate(const std::filesystem::path& file, std::optional<double> expected,
                                            double tolerance, std::optional<std::int64_t> audioTracks)
{
    return RecordingFiles::validateSegment(file, expected, tolerance, audioTracks, test::helperTools(), {});
}

TEST(SegmentValidation, JudgesRecordedFilesByTheirVideoAndAudioTracks)
{
    TempDir dir;
    // An empty expectedAudio accepts any number of audio tracks, and an empty code means the file
    // must pass.
    struct Case {
        const char* name;
        SegmentRecipe recipe;
        std::optional<std::int64_t> expectedAudio;
        std::optional<Code> code;
    };
    // A video track in another codec counts as no video, the same as a file with no video at all,
    // while a wrong audio count is incompatibleSegments rather than noVideo.
    const Case cases[] = {
        {"h264 and aac", {}, 1, std::nullopt},
        {"no expected count takes any", {.audioTracks = 2}, std::nullopt, std::nullopt},
        {"video only, none expected", {.audioTracks = 0}, 0, std::nullopt},
        {"hevc", {.videoCodec = "libx265"}, std::nullopt, Code::noVideo},
        {"audio only", {.video = false}, std::nullopt, Code::noVideo},
        {"one track where two are expected", {}, 2, Code::incompatibleSegments},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / (std::string(c.name) + ".mp4");
        makeSegment(file, c.recipe);
        const auto checked = validate(file, std::nullopt, 0, c.expectedAudio);
        if (c.code) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(codeOf(checked.error()), c.code);
        } else {
            ASSERT_TRUE(checked) << describeRecordingFailure(checked.error());
            // A pass returns the measured length: the recipe's default two seconds comes back
            // within 0.05.
            EXPECT_NEAR(*checked, 2.0, 0.05);
        }
    }
    // Not media at all: ffprobe's own failure, not a judgement on the tracks.
    test::writeFile(dir / "text.mp4", "not a movie");
    // ffprobe cannot read the text, so the error is a RecordingServiceError instead of a
    // RecordingError code.
    const auto broken = validate(dir / "text.mp4", std::nullopt, 0, std::nullopt);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(std::holds_alternative<RecordingServiceError>(broken.error()));
}

TEST(SegmentValidation, TheLengthToleranceIsOneFrameAtThirtyFramesPerSecond)
{
    TempDir dir;
    const double tolerance = 1.0 / 30 + 0.000001;
    // At 100 fps the files hold 1003 and 1004 frames, 0.03 and 0.04 seconds past the expected 10;
    // against a slack of 1/30 + 0.000001 = 0.0333343 the first fits and the second does not.
    makeSegment(dir / "1003.mp4", {.seconds = 10.03, .rate = 100, .audioTracks = 0});
    makeSegment(dir / "1004.mp4", {.seconds = 10.04, .rate = 100, .audioTracks = 0});
    const auto fits = validate(dir / "1003.mp4", 10.0, tolerance, std::nullopt);
    ASSERT_TRUE(fits) << describeRecordingFailure(fits.error());
    // The measured 10.03 is returned, not the expected 10.
    EXPECT_DOUBLE_EQ(*fits, 10.03);
    EXPECT_EQ(codeOf(validate(dir / "1004.mp4", 10.0, tolerance, std::nullopt).error()), Code::incompatibleSegments);
    // Each pair is refused as incompatibleSegments: a zero expectation, a negative or infinite
    // tolerance, and a NaN expectation; the infinite one is refused although 10.03 would fit
    // inside it.
    for (const auto& [expected, slack] : {std::pair{0.0, 1.0}, {10.0, -1.0}, {10.0, INFINITY}, {NAN, 1.0}})
        EXPECT_EQ(codeOf(validate(dir / "1003.mp4", expected, slack, std::nullopt).error()), Code::incompatibleSegments);
}

// checkSegment judges a filled-in SegmentMedia directly, with no file and no ffprobe run.
TEST(SegmentValidation, AnAudioTrackWithoutLengthIsIncompatible)
{
    SegmentMedia media;
    media.hasVideo = true;
    media.videoCodec = "h264";
    media.video.duration = 2;
    // Two audio tracks, the second with zero length, are refused even though no audio count is
    // expected.
    media.audio = {{0.0, 2.0}, {0.0, 0.0}};
    EXPECT_EQ(codeOf(checkSegment(media, std::nullopt, 0, std::nullopt).error()), Code::incompatibleSegments);
    media.audio.pop_back();
    // Dropping the empty track leaves one, which matches an expected count of 1.
    EXPECT_TRUE(checkSegment(media, std::nullopt, 0, 1));
    // A video track of zero duration is noVideo even with an h264 codec.
    media.video.duration = 0;
    EXPECT_EQ(codeOf(checkSegment(media, std::nullopt, 0, std::nullopt).error()), Code::noVideo);
}

// A FIFO would hold ffprobe until its time-out: it is no recording, refused before any run (the
// ffprobe given here does not exist, so a run would be a service error instead).
TEST(SegmentValidation, AFifoIsNoVideoWithoutRunningFFprobe)
{
    TempDir dir;
    const auto fifo = dir / "segment.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    engine::Tools tools = test::helperTools();
    tools.ffprobe = dir / "no-such-ffprobe";
    const auto checked = RecordingFiles::validateSegment(fifo, std::nullopt, 0, std::nullopt, tools, {});
    ASSERT_FALSE(checked);
    EXPECT_EQ(codeOf(checked.error()), Code::noVideo);
}

} // namespace
} // namespace kestrova::app
