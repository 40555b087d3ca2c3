/*
 * Exercises the conversion job and its step runner: cancellation before and during a step, scaling
 * of ffmpeg progress into a sub-range, the user-facing wording of tool failures, crashes, stderr
 * floods, time-outs and launch errors, and stopping a tool whose progress output goes quiet. Each
 * test builds its JobSteps through the fixture, which shares one CancelToken and one temp dir.
 * Most tests write small shell scripts into that dir and run them as the tool. Marker files show
 * whether anything was launched.
 */
#include "converter_engine/conversion_job.h"
#include "converter_engine/job_steps.h"

#include "converter_engine/tool_failure_texts.h"

#include "tests/support/child_process_test.h"
#include "tests/support/fake_tool.h"
#include "tests/support/helper_tools.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <csignal>
#include <future>
#include <mutex>

namespace kestrova::engine {
namespace {

using namespace std::chrono_literals;

using test::helperTools;

class ConversionJobTest : public test::ChildProcessTest {
protected:
    // The default source path is not expected to exist. Only the progress test, which decodes a
    // real file, passes a clip.
    JobSteps makeSteps(const std::filesystem::path& source = "/nonexistent/source.mp4")
    {
        // Every JobSteps built here holds the fixture's cancel token, so cancel.cancel() in a test
        // reaches the steps already made.
        return JobSteps(source, helperTools(), EncoderCapabilityPolicy{}, cancel);
    }

    // ffmpeg decoding a lavfi source in real time, printing progress and an info log.
    static ArgumentList endlessEncode()
    {
        // -re paces the lavfi input at real time, so the run lasts until it is cancelled. The info
        // log names testsrc2, which the cancel test looks for in the stderr tail.
        return {"-nostdin", "-loglevel", "info", "-re", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                "-f", "null", "-progress", "pipe:1", "-"};
    }

    test::TempDir dir;
    base::CancelToken cancel;
};

TEST_F(ConversionJobTest, ACancelBeforeTheRunLaunchesNothing)
{
    // The ffprobe script touches this file, so its absence shows that no tool was started.
    const std::filesystem::path marker = dir / "launched";
    Tools tools = helperTools();
    tools.ffprobe = test::writeScript(dir / "ffprobe", "touch '" + marker.string() + "'");
    const auto clip = test::makeClip(dir / "clip.mp4", 0.5, false, 25, "160x120");
    ConversionJob job(ConversionRequest{clip, MediaTask::convert(Preset::mp4H264()), tools, dir / "out"},
                      ConversionJobHooks{.workRootOverride = dir / "work"});
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_directory(dir / "work");
    EXPECT_FALSE(job.isCancelled());
    // Cancelling a second time must leave the job cancelled without any other effect.
    job.cancel(5);
    job.cancel(5);
    EXPECT_TRUE(job.isCancelled());
    // A job cancelled before run() fails with wasCancelled set, without probing the clip (no
    // marker) and without writing into out.
    auto result = job.run();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().wasCancelled);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));

    // A parent's cancel reaches the jobs made with it, and only those.
    base::CancelToken queue;
    // child takes queue as its parent token and other takes none, so cancelling queue must reach
    // only child.
    ConversionJob child(ConversionRequest{clip, MediaTask::convert(Preset::mp4H264()), tools, dir / "out"}, queue);
    ConversionJob other(ConversionRequest{clip, MediaTask::convert(Preset::mp4H264()), tools, dir / "out"});
    queue.cancel(5);
    EXPECT_TRUE(child.isCancelled());
    EXPECT_FALSE(other.isCancelled());
}

TEST_F(ConversionJobTest, CancelBeforeAStepLaunchesNothing)
{
    const std::filesystem::path marker = dir / "launched";
    const auto tool = test::writeScript(dir / "tool", "touch '" + marker.string() + "'");
    JobSteps steps = makeSteps();
    cancel.cancel(5);
    EXPECT_TRUE(steps.isCancelled());
    // A step on a cancelled token fails at once with no exit code, the text "cancelled" and
    // wasCancelled true.
    EXPECT_EQ(steps.runStep("ffmpeg", tool, {}),
              std::unexpected(JobFailure{"ffmpeg", std::nullopt, "cancelled", true}));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ConversionJobTest, ProgressIsMappedIntoTheStepRange)
{
    const auto clip = test::makeClip(dir / "clip.mp4", 2.0, false, 50, "160x120");
    JobSteps steps = makeSteps(clip);
    // The mutex guards the vector because the progress callback may be called from a thread other
    // than the test's.
    std::mutex lock;
    std::vector<std::optional<double>> reported;
    const auto record = [&](std::optional<double> value) {
        std::lock_guard guard(lock);
        reported.push_back(value);
    };
    const ArgumentList decode{"-nostdin", "-v", "error", "-i", clip.string(), "-f", "null", "-progress", "pipe:1", "-"};
    auto frames = steps.runStep("ffmpeg", steps.tools().ffmpeg, decode,
                                {.expectedDuration = 2.0, .onProgress = record, .progressStart = 0.2, .progressEnd = 0.6});
    ASSERT_TRUE(frames.has_value()) << frames.error().stderrTail;
    EXPECT_EQ(*frames, 50);
    ASSERT_FALSE(reported.empty());
    for (const auto& value : reported) {
        ASSERT_TRUE(value.has_value());
        EXPECT_GE(*value, 0.2);
        EXPECT_LE(*value, 0.6);
    }
    EXPECT_NEAR(*reported.back(), 0.6, 0.03);

    // Without an expected duration no fraction can be given.
    reported.clear();
    // With the same decode but no expectedDuration, the callback still fires, yet every value it
    // gets is nullopt.
    ASSERT_TRUE(steps.runStep("ffmpeg", steps.tools().ffmpeg, decode, {.onProgress = record}));
    ASSERT_FALSE(reported.empty());
    for (const auto& value : reported)
        EXPECT_EQ(value, std::nullopt);
}

TEST_F(ConversionJobTest, CancelWhileEncodingReportsSigtermAndTheErrorTail)
{
    JobSteps steps = makeSteps();
    std::promise<void> started;
    // The exchange lets only the first progress report set the promise, since setting a promise
    // twice throws.
    std::atomic<bool> once = false;
    auto step = std::async(std::launch::async, [&] {
        return steps.runStep("ffmpeg", steps.tools().ffmpeg, endlessEncode(),
                             {.expectedDuration = 60.0, .onProgress = [&](std::optional<double>) {
                                  if (!once.exchange(true))
                                      started.set_value();
                              }});
    });
    // Waiting for the first progress report makes the cancel land mid-encode rather than before
    // launch. The 20 s limit keeps a broken setup from hanging the test.
    ASSERT_EQ(started.get_future().wait_for(20s), std::future_status::ready);
    cancel.cancel(5);
    auto result = step.get();
    ASSERT_FALSE(result.has_value());
    const JobFailure& failure = result.error();
    EXPECT_EQ(failure.step, "ffmpeg");
    EXPECT_TRUE(failure.wasCancelled);
    // An exit code is present because the process ran and was terminated, unlike a cancel before
    // launch, where it is nullopt.
    EXPECT_TRUE(failure.exitCode.has_value());
    // The tail starts with a cancel notice naming SIGTERM, followed by ffmpeg's own stderr, which
    // includes the testsrc2 input line.
    EXPECT_TRUE(failure.stderrTail.starts_with("cancelled (SIGTERM)\n")) << failure.stderrTail;
    EXPECT_NE(failure.stderrTail.find("testsrc2"), std::string::npos) << failure.stderrTail;

    // The job stays cancelled: the next step launches nothing.
    EXPECT_EQ(steps.runStep("verify", steps.tools().ffmpeg, {"-version"}),
              std::unexpected(JobFailure{"verify", std::nullopt, "cancelled", true}));
}

TEST_F(ConversionJobTest, ToolFailuresAreWordedForTheUser)
{
    const std::string hevcTail = "[mov] stream 0\nError: No Decoder Found For: HEVC";
    struct Case {
        const char* name;
        std::string script;
        std::optional<double> timeout;
        JobFailure expected;
    };
    // A flood must be reduced to a truncation marker followed by the last 30 lines.
    std::string floodTail = "\u2026[truncated]"; // the 30 last lines, marked as cut
    for (int i = 0; i < 30; ++i)
        floodTail += "\n[fake] a line of standard error that nobody asked for";
    // The expected results cover five cases. A recognised decoder error gets the friendly
    // sentence, a blank line, then the tail. A plain failure keeps its exit code and tail. A crash
    // reports the signal number as exitCode and names the script's file name. A 0.5 s time-out has
    // no exit code and gives the verification message.
    const Case cases[] = {
        {"decoder sentence in front of the tail",
         "printf '[mov] stream 0\\nError: No Decoder Found For: HEVC\\n' >&2; exit 1", std::nullopt,
         {"encode", 1, *friendlyDecoderError(hevcTail) + "\n\n" + hevcTail, false}},
        {"plain tail", "echo 'first' >&2; echo 'Invalid argument' >&2; exit 234", std::nullopt,
         {"encode", 234, "first\nInvalid argument", false}},
        {"crash", "echo 'last words' >&2; kill -SEGV $$", std::nullopt,
         {"encode", SIGSEGV, "fake-ffmpeg crashed (signal " + std::to_string(SIGSEGV) + ")\n\nlast words", false}},
        {"a flood of standard error", test::fakeToolCommand(test::FakeToolMode::flood, {"--bytes", "5000000"}),
         std::nullopt, {"encode", 1, floodTail, false}},
        {"time-out", test::fakeToolCommand(test::FakeToolMode::hang), 0.5,
         {"encode", std::nullopt, "Verification timed out. The output was not published.", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rewrites the same script path, so each run uses only the script of its own
        // case.
        const auto tool = test::writeScript(dir / "fake-ffmpeg", c.script);
        JobSteps steps = makeSteps();
        EXPECT_EQ(steps.runStep("encode", tool, {}, {.timeoutSeconds = c.timeout}), std::unexpected(c.expected));
    }
}

TEST_F(ConversionJobTest, ALaunchFailureNamesTheProgramAndTheReason)
{
    JobSteps steps = makeSteps();
    const std::filesystem::path missing = dir / "no-such-ffmpeg";
    EXPECT_EQ(steps.runStep("ffmpeg", missing, {}),
              std::unexpected(JobFailure{"ffmpeg", std::nullopt,
                                         "Could not start no-such-ffmpeg (" + missing.string() +
                                             "): No such file or directory",
                                         false}));
    const auto notExecutable = dir / "plain-file";
    test::writeFile(notExecutable, "data");
    auto failure = steps.runStep("gifsicle", notExecutable, {});
    ASSERT_FALSE(failure.has_value());
    EXPECT_EQ(failure.error().stderrTail,
              "Could not start plain-file (" + notExecutable.string() + "): Permission denied");
    // A launch failure must not mark the steps as cancelled.
    EXPECT_FALSE(steps.isCancelled());
}

TEST_F(ConversionJobTest, AnEncodeThatStopsPrintingProgressIsStopped)
{
    struct Case {
        const char* name;
        std::string script;
        std::optional<JobFailure> failure;
    };
    const Case cases[] = {
        {"silent after its first line", test::fakeToolCommand(test::FakeToolMode::progress, {"--then", "hang"}),
         JobFailure{"ffmpeg", std::nullopt, "ffmpeg stopped responding. Nothing was saved.", false}},
        {"slow but steady", test::fakeToolCommand(test::FakeToolMode::progress, {"--count", "15", "--every-ms", "100"}),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tools tools = helperTools();
        tools.ffmpeg = test::writeScript(dir / "ffmpeg", c.script);
        // This JobSteps gets an extra 1.0 argument that makeSteps does not pass. The tool that
        // goes silent after one progress line must be stopped under it.
        JobSteps steps("/nonexistent/source.mp4", tools, EncoderCapabilityPolicy{}, cancel, 1.0);
        const auto started = std::chrono::steady_clock::now();
        auto result = steps.runStep("ffmpeg", tools.ffmpeg, {});
        // Both cases must end within 10 s, so the hanging script has to be ended by the runner
        // rather than left running.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        if (c.failure)
            EXPECT_EQ(result, std::unexpected(*c.failure));
        else
            EXPECT_TRUE(result) << result.error().stderrTail;
    }
}

} // namespace
} // namespace kestrova::engine
