/*
 * Runs MediaProbe::probeCancellable against a real ffprobe from the helpers directory, using media
 * files made with ffmpeg. To reach each failure kind, shell scripts are given as the ffprobe path
 * instead. One clip is made for the whole suite and shared read-only; files made for a single test
 * go into that test's own TempDir. The chapter test also feeds the probed chapters into
 * ClipSelection, showing the path from probe to clip names.
 */
#include "converter_engine/clip_selection.h"
#include "converter_engine/media_probe.h"
#include "kestrova_base/threads/cancel_token.h"

#include "tests/support/child_process_test.h"
#include "tests/support/fake_tool.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

namespace kestrova::engine {
namespace {

using Kind = MediaProbeError::Kind;

class MediaProbeTest : public test::ChildProcessTest {
protected:
    static void SetUpTestSuite()
    {
        // The shared clip outlives every test, so no test should change or delete it.
        s_dir = std::make_unique<test::TempDir>();
        // 10 s of 160x120 H.264 at 25 fps with a keyframe every 2 s, and AAC.
        test::makeClip(*s_dir / "clip.mp4", 10.0, true, 50, "160x120");
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    // Each call gets a fresh, uncancelled token. The defaults leave chapters off, use the
    // unrestricted policy and allow 30 seconds.
    std::expected<MediaInfo, MediaProbeError> probe(const std::filesystem::path& source, bool chapters = false,
                                                    MediaInputPolicy policy = MediaInputPolicy::unrestricted,
                                                    std::optional<double> timeout = 30)
    {
        base::CancelToken cancel;
        return MediaProbe::probeCancellable(source, test::helpersDir() / "ffprobe", cancel, timeout, chapters, policy);
    }

    static std::filesystem::path clip() { return *s_dir / "clip.mp4"; }

    test::TempDir dir;
    static std::unique_ptr<test::TempDir> s_dir;
};

std::unique_ptr<test::TempDir> MediaProbeTest::s_dir;

TEST_F(MediaProbeTest, VideoClipWithAudio)
{
    auto info = probe(clip());
    ASSERT_TRUE(info.has_value()) << info.error().userMessage();
    EXPECT_EQ(info->videoCodec, "h264");
    EXPECT_EQ(info->audioCodec, "aac");
    EXPECT_TRUE(info->hasAudio);
    EXPECT_EQ(info->width, 160);
    EXPECT_EQ(info->height, 120);
    // 10 s at 25 fps gives 250 frames. The video duration is held to 0.001, while the container
    // duration is given a looser 0.05.
    EXPECT_EQ(info->videoFrameCount, 250);
    ASSERT_TRUE(info->durationSeconds && info->videoDuration && info->timelineStart);
    EXPECT_NEAR(*info->durationSeconds, 10.0, 0.05);
    EXPECT_NEAR(*info->videoDuration, 10.0, 0.001);
    EXPECT_TRUE(info->container->starts_with("mov,mp4"));
    EXPECT_FALSE(info->isHDR);
    EXPECT_EQ(info->videoCodecs, (std::vector<std::optional<std::string>>{"h264"}));
    ASSERT_EQ(info->tracks.size(), 2u);
    EXPECT_EQ(info->tracks[0].kind, "video");
    EXPECT_EQ(info->tracks[1].kind, "audio");
    EXPECT_TRUE(info->chapters.empty());
}

TEST_F(MediaProbeTest, AudioWithCoverPicture)
{
    const auto file = dir / "song.m4a";
    // ffmpeg writes a 2 s sine tone as AAC plus one red 32x32 mjpeg frame marked attached_pic. The
    // probe should then report audio and no video fields.
    test::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-f", "lavfi", "-i",
                     "color=red:size=32x32:duration=0.1", "-map", "0", "-map", "1", "-frames:v", "1", "-c:v", "mjpeg",
                     "-disposition:v:0", "attached_pic", "-c:a", "aac", file.string()});
    auto info = probe(file);
    ASSERT_TRUE(info.has_value()) << info.error().userMessage();
    EXPECT_TRUE(info->hasAudio);
    EXPECT_FALSE(info->videoCodec);
    EXPECT_FALSE(info->width);
    EXPECT_FALSE(info->height);
    EXPECT_FALSE(info->videoDuration);
    EXPECT_FALSE(info->videoFrameCount);
    EXPECT_EQ(info->videoCodecs, (std::vector<std::optional<std::string>>{"mjpeg"}));
    ASSERT_EQ(info->tracks.size(), 2u);
    EXPECT_TRUE(info->tracks[1].attachedPicture);
    EXPECT_FALSE(info->tracks[0].attachedPicture);
}

TEST_F(MediaProbeTest, ChaptersFromMetadataBecomeClips)
{
    const auto metadata = dir / "chapters.txt";
    // With TIMEBASE 1/1000, START=4000 becomes the text "4.000000", and the second title holds
    // non-ASCII letters.
    test::writeFile(metadata, ";FFMETADATA1\n"
                              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=4000\ntitle=Intro\n"
                              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=4000\nEND=10000\ntitle=Été à Paris\n");
    const auto file = dir / "chapters.mp4";
    test::runFFmpeg({"-i", clip().string(), "-i", metadata.string(), "-map", "0", "-map_chapters", "1", "-c", "copy",
                     file.string()});

    auto without = probe(file);
    ASSERT_TRUE(without.has_value());
    // The file has chapters, but they are read only when asked for.
    EXPECT_TRUE(without->chapters.empty());

    auto info = probe(file, true);
    ASSERT_TRUE(info.has_value()) << info.error().userMessage();
    EXPECT_EQ(info->chapters, (std::vector<MediaChapter>{{"0.000000", "4.000000", "Intro"},
                                                         {"4.000000", "10.000000", "Été à Paris"}}));
    auto clips = ClipSelection::fromChapters(info->chapters, info->durationSeconds);
    ASSERT_TRUE(clips.has_value());
    ASSERT_EQ(clips->size(), 2u);
    EXPECT_EQ(clips->at(1).trim, (Trim{"4.000000", "10.000000"}));
    // The second clip's suffix carries 002. Its title's accented letters drop out, and the space
    // and dropped letters become a single dash.
    EXPECT_EQ(clips->at(1).clipFileSuffix(1), "-clip-002-t-paris");
}

TEST_F(MediaProbeTest, TextFileIsRefusedWithFFprobesError)
{
    const auto file = dir / "notes.mp4";
    test::writeFile(file, "these are notes, not a movie\n");
    // A text file makes ffprobe exit with 1; its stderr is kept whole and is also the sentence
    // shown to the user.
    auto info = probe(file);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().kind, Kind::ffprobeFailed);
    EXPECT_EQ(info.error().exitCode, 1);
    EXPECT_NE(info.error().stderrText.find("Invalid data found when processing input"), std::string::npos)
        << info.error().stderrText;
    EXPECT_EQ(info.error().userMessage(), info.error().stderrText);
}

TEST_F(MediaProbeTest, TranscriptionPolicyRefusesPictures)
{
    const auto picture = dir / "still.png";
    test::runFFmpeg({"-f", "lavfi", "-i", "color=size=16x16:duration=0.1", "-frames:v", "1", picture.string()});
    // The png probes fine without restriction; only the transcription policy's format whitelist
    // refuses it, while the mp4 clip still passes.
    ASSERT_TRUE(probe(picture).has_value());

    auto refused = probe(picture, false, MediaInputPolicy::transcription);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, Kind::ffprobeFailed);
    EXPECT_TRUE(isWhitelistRejection(MediaInputPolicy::transcription, refused.error().stderrText))
        << refused.error().stderrText;

    auto video = probe(clip(), false, MediaInputPolicy::transcription);
    EXPECT_TRUE(video.has_value());
}

TEST_F(MediaProbeTest, ProcessFailures)
{
    // This script writes 5242880 spaces, so the output cap must lie below that size for
    // outputTooLarge to come back.
    const auto huge = test::writeScript(dir / "huge", "head -c 5242880 /dev/zero | tr '\\0' ' '\n");
    // Writes 40 stderr lines and exits with 3; the error keeps only the last 30 lines, 11 to 40.
    const auto failing = test::writeScript(
        dir / "failing", "i=1; while [ $i -le 40 ]; do echo \"line $i\" >&2; i=$((i+1)); done; exit 3\n");
    const auto slow = test::writeScript(dir / "slow", test::fakeToolCommand(test::FakeToolMode::hang));
    // Valid JSON with a string width shows that a live probe refuses it with the same strict
    // typing as decode.
    const auto garbage = test::writeScript(dir / "garbage", "echo '{\"streams\":[{\"width\":\"wide\"}]}'\n");

    struct Case {
        const char* what;
        std::filesystem::path ffprobe;
        std::optional<double> timeout;
        MediaProbeError error;
    };
    std::string lastLines;
    for (int i = 11; i <= 40; ++i)
        lastLines += (i > 11 ? "\nline " : "line ") + std::to_string(i);
    const Case cases[] = {
        {"too much output", huge, 30, MediaProbeError::of(Kind::outputTooLarge)},
        {"non-zero exit", failing, 30, MediaProbeError::ffprobeFailed(3, lastLines)},
        {"time-out", slow, 0.5, MediaProbeError::of(Kind::timedOut)},
        {"unparseable answer", garbage, 30, MediaProbeError::of(Kind::unparseableOutput)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        base::CancelToken cancel;
        auto info = MediaProbe::probeCancellable(clip(), c.ffprobe, cancel, c.timeout, false,
                                                 MediaInputPolicy::unrestricted);
        ASSERT_FALSE(info.has_value());
        EXPECT_EQ(info.error(), c.error);
    }
}

TEST_F(MediaProbeTest, CancelledBeforeAndLaunchFailure)
{
    base::CancelToken cancelled;
    // A token cancelled before the call gives the cancelled kind, and the value 5 passed to cancel
    // appears nowhere in the error.
    cancelled.cancel(5);
    auto info = MediaProbe::probeCancellable(clip(), test::helpersDir() / "ffprobe", cancelled, 30, false,
                                             MediaInputPolicy::unrestricted);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error(), MediaProbeError::of(Kind::cancelled));
    EXPECT_EQ(info.error().userMessage(), "");

    base::CancelToken cancel;
    // A path with no program behind it still reports ffprobeFailed, with exit code -1 and a
    // non-empty sentence.
    auto missing = MediaProbe::probeCancellable(clip(), dir / "no-such-ffprobe", cancel, 30, false,
                                                MediaInputPolicy::unrestricted);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, Kind::ffprobeFailed);
    EXPECT_EQ(missing.error().exitCode, -1);
    EXPECT_FALSE(missing.error().userMessage().empty());
}

} // namespace
} // namespace kestrova::engine
