/*
 * Exercises the two output checks on JobSteps: verifyOutput, which probes a finished file with
 * ffprobe, and verifyBoundaryDecode, which decodes a file with ffmpeg. The fixture builds real
 * clips in a temporary folder and points the job at the bundled helper tools. Many cases swap in
 * shell scripts for ffprobe or ffmpeg to force malformed output, oversized output, hangs, exit
 * codes, empty progress, or to record the arguments the tool was given. The verify wrapper clears
 * the captured probe before each call, so every test can tell whether that call delivered a
 * MediaInfo through the callback.
 */
#include "converter_engine/job_steps.h"

#include "tests/support/child_process_test.h"
#include "tests/support/fake_tool.h"
#include "tests/support/helper_tools.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

namespace kestrova::engine {
namespace {

using test::helperTools;

// Expected failure texts for a file that lacks the requested stream; the tests pair them with step
// "encode", no exit code, and not cancelled.
constexpr const char* kNoVideo = "The finished encode contains no video stream, so it would not have played. Check the "
                                 "trim range against the source duration.";
constexpr const char* kNoAudio = "The finished file contains no audio stream, so there would have been nothing to "
                                 "play. Check the trim range against the source duration.";

// Each test gets a fresh temporary folder with three inputs: a clip with video and audio, the same
// clip without audio, and an audio-only file.
class VerificationTest : public test::ChildProcessTest {
protected:
    void SetUp() override
    {
        // The boolean is the only argument that differs from the silent clip; the tests show good
        // has audio and silent has none, and the 160x120 size is what the probe of good reports as
        // width 160.
        good = test::makeClip(dir / "good.mp4", 1.0, true, 25, "160x120");
        silent = test::makeClip(dir / "silent.mp4", 1.0, false, 25, "160x120");
        // A one-second lavfi sine tone encoded as AAC, so this file has audio and no video stream.
        test::runFFmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", (dir / "audio.m4a").string()});
        audioOnly = dir / "audio.m4a";
    }

    // By default this uses the real bundled ffprobe and a 30 second timeout; tests pass their own
    // script path or a shorter timeout to reach the failure cases.
    std::optional<JobFailure> verify(const std::filesystem::path& file, ExpectedOutputStream expected,
                                     const std::optional<MediaInfo>& source = std::nullopt,
                                     std::filesystem::path ffprobe = test::helpersDir() / "ffprobe",
                                     double timeout = 30)
    {
        // Without this reset, a probe delivered by an earlier call would look like a report from
        // this one, and the has_value checks would prove nothing.
        probed.reset();
        return job.verifyOutput(file, expected, ffprobe, timeout, source,
                                [&](const MediaInfo& info) { probed = info; });
    }

    test::TempDir dir;
    std::filesystem::path good, silent, audioOnly;
    base::CancelToken cancel;
    // The job's own source path points nowhere; each check here is handed the file it should
    // inspect.
    JobSteps job{"/nonexistent/source.mp4", helperTools(), EncoderCapabilityPolicy{}, cancel};
    std::optional<MediaInfo> probed;
};

TEST_F(VerificationTest, AcceptsAGoodOutputAndReportsItsProbe)
{
    EXPECT_EQ(verify(good, ExpectedOutputStream::video), std::nullopt);
    ASSERT_TRUE(probed.has_value());
    EXPECT_EQ(probed->videoCodec, "h264");
    EXPECT_EQ(probed->width, 160);
    EXPECT_TRUE(probed->hasAudio);
    EXPECT_EQ(verify(audioOnly, ExpectedOutputStream::audio), std::nullopt);
    EXPECT_TRUE(probed.has_value());
}

TEST_F(VerificationTest, RejectsAFileWithoutTheExpectedStream)
{
    // The missing-stream failure is attributed to the encode step, not verify, and carries no exit
    // code.
    EXPECT_EQ(verify(audioOnly, ExpectedOutputStream::video), (JobFailure{"encode", std::nullopt, kNoVideo, false}));
    EXPECT_TRUE(probed.has_value()); // the probe is reported before the stream check
    EXPECT_EQ(verify(silent, ExpectedOutputStream::audio), (JobFailure{"encode", std::nullopt, kNoAudio, false}));
}

TEST_F(VerificationTest, RejectsAByteCorruptedFile)
{
    std::string bytes = test::readFile(good);
    // Overwrites the first 64 bytes, or the whole file if it is shorter, so ffprobe can no longer
    // parse the container.
    for (std::size_t i = 0; i < 64 && i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(0xA5);
    const auto corrupt = dir / "corrupt.mp4";
    test::writeFile(corrupt, bytes);
    const std::optional<JobFailure> failure = verify(corrupt, ExpectedOutputStream::video);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->step, "verify");
    // Here ffprobe itself ran and failed, so its non-zero exit status is carried in the failure.
    EXPECT_TRUE(failure->exitCode.has_value());
    EXPECT_NE(failure->exitCode, 0);
    EXPECT_EQ(failure->stderrTail,
              "ffprobe could not read the finished encode; the container may be corrupt. It was not published.");
    // When ffprobe cannot read the file, no MediaInfo reaches the callback.
    EXPECT_FALSE(probed.has_value());
    EXPECT_TRUE(std::filesystem::exists(corrupt)); // discarding it is the job's business
}

// When a source MediaInfo is given, the output must also match the source's streams: codec, size
// and audio presence.
TEST_F(VerificationTest, FastCutOutputsMustKeepTheSourceStreams)
{
    MediaInfo source;
    source.videoCodec = "h264";
    source.width = 160;
    source.height = 120;
    source.hasAudio = true;
    source.audioCodec = "aac";
    EXPECT_EQ(verify(good, ExpectedOutputStream::video, source), std::nullopt);
    EXPECT_TRUE(probed.has_value());
    // Unlike the plain missing-stream check, this mismatch is a verify failure, and the probe is
    // not reported.
    EXPECT_EQ(verify(silent, ExpectedOutputStream::video, source),
              (JobFailure{"verify", std::nullopt,
                          "Fast cut did not preserve the expected video/audio streams. It was not published.", false}));
    EXPECT_FALSE(probed.has_value());
    // The good clip is 120 high, so a two-pixel difference in one dimension is enough to refuse
    // it.
    source.height = 122;
    EXPECT_NE(verify(good, ExpectedOutputStream::video, source), std::nullopt);
}

TEST_F(VerificationTest, FFprobeTroubleIsWordedForTheUser)
{
    // Each case replaces ffprobe with a script and states the exact failure expected; none of them
    // may deliver a probe.
    struct Case { const char* name; std::string script; double timeout; std::optional<JobFailure> expected; };
    const Case cases[] = {
        {"malformed", "echo 'not json'", 30,
         JobFailure{"verify", std::nullopt,
                    "ffprobe returned malformed metadata for the finished encode. It was not published.", false}},
        {"too much, exit 0", "head -c 4300000 /dev/zero | tr '\\0' ' '; echo '{}'", 30,
         JobFailure{"verify", std::nullopt,
                    "ffprobe returned too much metadata to verify the finished encode. It was not published.", false}},
        {"time-out", test::fakeToolCommand(test::FakeToolMode::hang), 0.5,
         JobFailure{"verify", std::nullopt,
                    "The finished encode could not be verified because ffprobe timed out. It was not published.",
                    false}},
        {"exit 1", "echo 'moov atom not found' >&2; exit 1", 30,
         JobFailure{"verify", 1,
                    "ffprobe could not read the finished encode; the container may be corrupt. It was not published.",
                    false}},
    };
    // The same script path is rewritten for every case, so each iteration runs only that case's
    // script.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ffprobe = test::writeScript(dir / "ffprobe", c.script);
        // The "too much" case prints over 4.3 million spaces before a valid "{}" and exits 0, yet
        // it is still refused for size; the hang case runs against a 0.5 second timeout.
        EXPECT_EQ(verify(good, ExpectedOutputStream::video, std::nullopt, ffprobe, c.timeout), c.expected);
        EXPECT_FALSE(probed.has_value());
    }
    // A path with no program behind it fails at start-up, so there is no exit code to report.
    EXPECT_EQ(verify(good, ExpectedOutputStream::video, std::nullopt, dir / "missing-ffprobe"),
              (JobFailure{"verify", std::nullopt,
                          "The bundled ffprobe verifier could not be started. The finished encode was not published.",
                          false}));
}

TEST_F(VerificationTest, ACancelledCheckIsReportedAsCancelled)
{
    // The token is cancelled before the call; the check then returns the cancelled failure and
    // never reaches the callback.
    cancel.cancel(5);
    bool called = false;
    EXPECT_EQ(job.verifyOutput(good, ExpectedOutputStream::video, test::helpersDir() / "ffprobe", 30, std::nullopt,
                               [&](const MediaInfo&) { called = true; }),
              (JobFailure{"verify", std::nullopt, "cancelled", true}));
    EXPECT_FALSE(called);
}

// The first list goes before -i and the second after it; all three argument shapes decode the good
// clip.
TEST_F(VerificationTest, BoundaryDecodes)
{
    EXPECT_TRUE(job.verifyBoundaryDecode({}, {"-t", "1"}, good));
    EXPECT_TRUE(job.verifyBoundaryDecode({"-sseof", "-1"}, {"-t", "1"}, good));
    EXPECT_TRUE(job.verifyBoundaryDecode({}, {}, good));

    // A file without video fails with ffmpeg's own failure.
    auto noVideo = job.verifyBoundaryDecode({}, {"-t", "1"}, audioOnly);
    ASSERT_FALSE(noVideo.has_value());
    EXPECT_EQ(noVideo.error().step, "verify");
    EXPECT_TRUE(noVideo.error().exitCode.has_value());
    EXPECT_FALSE(noVideo.error().wasCancelled);
}

TEST_F(VerificationTest, ABoundaryThatDecodesNoFramesIsRefused)
{
    Tools tools = helperTools();
    // A fake ffmpeg that exits successfully but reports zero decoded frames.
    tools.ffmpeg = test::writeScript(dir / "ffmpeg", "printf 'frame=0\\nprogress=end\\n'");
    JobSteps fake("/nonexistent/source.mp4", tools, EncoderCapabilityPolicy{}, cancel);
    const JobFailure refused{"verify", std::nullopt, "The copied boundary did not decode any video. It was not published.",
                             false};
    EXPECT_EQ(fake.verifyBoundaryDecode({}, {"-t", "1"}, good), std::unexpected(refused));
    // A tool that prints no progress at all is refused with the same text as one that reports zero
    // frames.
    tools.ffmpeg = test::writeScript(dir / "ffmpeg-silent", "exit 0");
    JobSteps silentTool("/nonexistent/source.mp4", tools, EncoderCapabilityPolicy{}, cancel);
    EXPECT_EQ(silentTool.verifyBoundaryDecode({}, {"-t", "1"}, good), std::unexpected(refused));
}

TEST_F(VerificationTest, TheChecksRunTheirToolsWithTheseArguments)
{
    const auto recorded = dir / "arguments";
    // Shell prefix that writes each argument on its own line into the record file before the rest
    // of the script runs.
    const std::string record = "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + recorded.string() + "'; ";
    const auto readArguments = [&] {
        std::vector<std::string> arguments;
        std::string text = test::readFile(recorded);
        // Only text that ends with a newline becomes an argument; every recorded argument is
        // written with one.
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            arguments.push_back(text.substr(start, end - start));
        return arguments;
    };
    Tools tools = helperTools();
    // Reporting three frames lets the decode succeed, so the recorded arguments belong to a
    // passing run.
    tools.ffmpeg = test::writeScript(dir / "ffmpeg", record + "printf 'frame=3\\nprogress=end\\n'");
    JobSteps fake("/nonexistent/source.mp4", tools, EncoderCapabilityPolicy{}, cancel);
    // Expected order: the strict error flags, the leading arguments, -i and the file, the trailing
    // arguments, then a sink that maps the first video stream, drops audio, sends progress to
    // stdout and writes to the null muxer.
    const std::vector<std::string> strict{"-nostdin", "-v", "error", "-xerror", "-err_detect", "explode"};
    const std::vector<std::string> sink{"-map", "0:V:0", "-an", "-progress", "pipe:1", "-f", "null", "-"};
    struct Case { ArgumentList leading, trailing; };
    const Case cases[] = {{{}, {"-t", "1"}}, {{"-sseof", "-1"}, {"-t", "1"}}, {{}, {}}};
    for (const Case& c : cases) {
        // The three cases have 2, 4 and 0 extra arguments, so the count tells them apart in a
        // failure message.
        SCOPED_TRACE(c.leading.size() + c.trailing.size());
        ASSERT_TRUE(fake.verifyBoundaryDecode(c.leading, c.trailing, good));
        std::vector<std::string> expected = strict;
        expected.insert(expected.end(), c.leading.begin(), c.leading.end());
        expected.insert(expected.end(), {"-i", good.string()});
        expected.insert(expected.end(), c.trailing.begin(), c.trailing.end());
        expected.insert(expected.end(), sink.begin(), sink.end());
        EXPECT_EQ(readArguments(), expected);
    }

    // The probe script exits 1 so the check fails, but only after it has recorded the arguments
    // ffprobe was given.
    const auto ffprobe = test::writeScript(dir / "ffprobe", record + "exit 1");
    EXPECT_NE(verify(good, ExpectedOutputStream::video, std::nullopt, ffprobe), std::nullopt);
    EXPECT_EQ(readArguments(), (std::vector<std::string>{"-v", "error", "-print_format", "json", "-show_format",
                                                         "-show_streams", good.string()}));
}

TEST_F(VerificationTest, ACorruptPacketFailsTheStrictDecode)
{
    // Damage the middle of the video data, well past the container header.
    std::string bytes = test::readFile(good);
    // At least 8000 bytes ensures the damaged quarter-to-half span lies well past the header at
    // the start.
    ASSERT_GT(bytes.size(), 8000u);
    const auto damaged = dir / "damaged.mp4";
    for (std::size_t i = bytes.size() / 4; i < bytes.size() / 2; ++i)
        bytes[i] = static_cast<char>(i * 131);
    test::writeFile(damaged, bytes);
    auto result = job.verifyBoundaryDecode({}, {}, damaged);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().step, "verify");
    EXPECT_TRUE(result.error().exitCode.has_value());
    // The failure must come from ffmpeg's strict decode, not from the zero-frames refusal.
    EXPECT_NE(result.error().stderrTail, "The copied boundary did not decode any video. It was not published.");
}

} // namespace
} // namespace kestrova::engine
