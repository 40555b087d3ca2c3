// A recording process killed mid-segment: its ffmpeg sees the end of its input and still
// finishes a playable file.
#include "kestrova_base/processes/process_runner.h"
#include "kestrova_base/processes/sys_process.h"
#include "tests/support/child_process_test.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>

#include <future>
#include <mutex>
#include <sstream>

namespace kestrova::app {
namespace {

using namespace std::chrono_literals;

// Adds nothing to ChildProcessTest; it only names the test group.
class KilledRecordingTest : public kestrova::test::ChildProcessTest {};

TEST_F(KilledRecordingTest, TheSegmentIsFinishedByItsEncoderAfterTheAppIsKilled)
{
    kestrova::test::TempDir dir;
    const auto file = dir / "segment-00001.mp4";
    std::mutex lock;
    std::string said;
    base::ProcessRunner runner;
    // The feeder program gets the ffmpeg helper's path and the output file, and runs ffmpeg
    // itself.
    base::ProcessRunner::RunRequest request{KESTROVA_TEST_SEGMENT_FEEDER,
                                                {(kestrova::test::helpersDir() / "ffmpeg").string(), file.string()}};
    // Output arrives on the runner's thread, so appends and the copy made by line() share one
    // mutex.
    request.onStdout = [&](std::string_view chunk) {
        std::lock_guard guard(lock);
        said.append(chunk);
    };
    // run() blocks until the feeder exits, so it runs on another thread while this one kills the
    // feeder.
    auto run = std::async(std::launch::async, [&] { return runner.run(request); });
    auto line = [&] {
        std::lock_guard guard(lock);
        return said;
    };
    // The first complete line holds two word-and-number pairs, read here as the feeder's pid then
    // ffmpeg's.
    ASSERT_TRUE(kestrova::test::waitUntil([&] { return line().find('\n') != std::string::npos; }, 60s));
    std::istringstream words(line());
    std::string feederWord, ffmpegWord;
    int feeder = 0, ffmpeg = 0;
    words >> feederWord >> feeder >> ffmpegWord >> ffmpeg;
    ASSERT_GT(feeder, 0) << line();
    ASSERT_GT(ffmpeg, 0) << line();
    // A pidfd opened before the kill lets the test wait for ffmpeg, which is not its own child,
    // without racing pid reuse.
    auto pidfd = base::pidfdOpen(ffmpeg);
    ASSERT_TRUE(pidfd);

    // SIGKILL gives the feeder no chance to clean up; ffmpeg only sees its input end.
    ASSERT_EQ(::kill(feeder, SIGKILL), 0);
    auto status = run.get();
    ASSERT_TRUE(status && *status);
    EXPECT_TRUE((*status)->killedBySignal);

    // A pidfd polls readable once its process exits; the timeout is 60 s.
    pollfd exited{pidfd->get(), POLLIN, 0};
    ASSERT_EQ(::poll(&exited, 1, 60'000), 1) << "ffmpeg did not finish the file";
    // The file: prefix makes ffprobe read the path as a plain file.
    auto out = kestrova::test::runCommand({(kestrova::test::helpersDir() / "ffprobe").string(), "-v", "error", "-of",
                                           "json", "-show_streams", "-show_format", "file:" + file.string()});
    ASSERT_EQ(out.exitCode, 0) << out.output;
    // With exceptions off, bad output parses to a discarded value and the checks below fail
    // instead of throwing.
    const auto info = nlohmann::json::parse(out.output, nullptr, false);
    ASSERT_EQ(info["streams"].size(), 2u) << out.output;
    EXPECT_EQ(info["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(info["streams"][1]["codec_name"], "aac");
    // ffprobe reports duration as a string, so it is parsed before the one-second check.
    EXPECT_GE(std::stod(info["format"]["duration"].get<std::string>()), 1.0);
}

} // namespace
} // namespace kestrova::app
