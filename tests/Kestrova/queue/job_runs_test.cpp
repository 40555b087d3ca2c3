// Job runs through the queue with the engine's own job on tiny generated clips: progress,
// completion with sizes and durations, failures with redacted tool output and the recent
// errors list, and shut-down of a job whose ffmpeg ignores the polite stop.
#include "tests/Kestrova/queue/run_fixture.h"

#include "tests/support/fake_tool.h"
#include "tests/support/wait_until.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <thread>
#include <random>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using fakes::RunFixture;
using S = QueueItem::State;

// Accepts the timestamped entry form used by the recent-errors list. The length check of 21 makes
// every indexed position valid. Separators are checked at their fixed offsets first, and then each
// stamp slot must hold an ASCII digit. Ranges such as month or hour are not checked, and nothing
// after offset 20 is examined.
bool looksLikeIsoUtc(const std::string& entry)
{
    // "2026-12-12T21:30:05Z " then the message.
    if (entry.size() < 21 || entry[4] != '-' || entry[7] != '-' || entry[10] != 'T' || entry[13] != ':'
        || entry[16] != ':' || entry[19] != 'Z' || entry[20] != ' ')
        return false;
    // These are exactly the fourteen stamp positions between the separators at 4, 7, 10, 13, 16
    // and 19.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
        if (entry[static_cast<std::size_t>(i)] < '0' || entry[static_cast<std::size_t>(i)] > '9')
            return false;
    }
    return true;
}

// Adds no members and only gives the RunFixture-based conversion tests their own suite name.
class JobRuns : public RunFixture {};

TEST_F(JobRuns, RealConversionCompletesWithSizesDurationsAndCoalescedProgress)
{
    // A one-second 160x120 clip. The probe log line checked further down expects that size, a
    // one-second duration and aac audio.
    const fs::path clip = test::makeClip(dir / "clip.mp4", 1.0, true, 25, "160x120");
    // enqueue returns how many rows it queued. Anything other than 1 would leave the id read on
    // the next line pointing at the wrong row or at nothing.
    ASSERT_EQ(QueueModelTestPeer::intake(*model).enqueue(identified({clip}), presetKind("mp4-h264"), std::nullopt, fakes::kSameFolder, false), 1);
    const QUuid id = model->items()[0].id;
    QueueModelTestPeer::startNext(*model);
    EXPECT_TRUE(QueueModelTestPeer::runs(*model).isWorking());
    // Because the first call left the runner working, this second call must start nothing. The
    // single item stays Running rather than being started twice.
    QueueModelTestPeer::startNext(*model); // a job runs: nothing else starts
    ASSERT_TRUE(model->item(id)->state.is<S::Running>());

    const QueueItem done = runUntilFinished(id);
    // gtest evaluates the streamed message only when the assertion fails. std::get on Failed
    // therefore runs only when the state is not Done, and it shows the tool's stderr tail.
    ASSERT_TRUE(done.state.is<S::Done>()) << std::get<S::Failed>(done.state.value).failure.stderrTail;
    const fs::path output = std::get<S::Done>(done.state.value).output;
    EXPECT_TRUE(fs::is_regular_file(output));
    EXPECT_EQ(output.parent_path(), dir.path()) << "published beside its source";
    // Both sizes are recorded from disk. The source size must match the clip's file size, and the
    // output size must match the published file's size.
    EXPECT_EQ(done.sourceBytes, static_cast<std::int64_t>(fs::file_size(clip)));
    EXPECT_EQ(done.outputBytes, static_cast<std::int64_t>(fs::file_size(output)));
    ASSERT_TRUE(done.sourceDurationSeconds && done.outputDurationSeconds);
    // A 0.1 s tolerance allows for duration rounding by the encoder and probe, around the
    // one-second clip.
    EXPECT_NEAR(*done.sourceDurationSeconds, 1.0, 0.1);
    EXPECT_NEAR(*done.outputDurationSeconds, 1.0, 0.1);
    EXPECT_FALSE(QueueModelTestPeer::runs(*model).isWorking());

    ASSERT_FALSE(progressSeen.empty());
    // The scheduler reports 0 before any tool progress arrives, so the first recorded value is
    // exactly 0.0.
    EXPECT_EQ(progressSeen.front(), 0.0) << "the scheduler starts a conversion at 0";
    EXPECT_TRUE(progressSeen.back() == std::nullopt || progressSeen.back() == 1.0);
    // Unknown values may appear between known ones, so only consecutive known pairs are compared.
    // For example 0.2, unknown, 0.1 passes, but 0.3 followed by 0.2 fails.
    for (std::size_t i = 1; i < progressSeen.size(); ++i) {
        if (progressSeen[i] && progressSeen[i - 1]) {
            EXPECT_GE(*progressSeen[i], *progressSeen[i - 1]);
        }
    }

    // Log lines carry the preset id and the extension label only, never a path or file name.
    EXPECT_EQ(linesStartingWith("job start"), std::vector<std::string>{"job start preset=mp4-h264 input=mp4"});
    EXPECT_EQ(linesStartingWith("job completed"),
              std::vector<std::string>{"job completed action=mp4-h264 output=mp4"});
    ASSERT_EQ(linesStartingWith("job probe").size(), 1u);
    EXPECT_EQ(linesStartingWith("job probe")[0], "job probe 160x120 audio=aac dur=1s hdr=false");
    EXPECT_EQ(notifications,
              (std::vector<std::pair<std::string, std::string>>{{"Conversion finished", output.filename().string()}}));
    // A successful run adds nothing to the recent-errors list.
    EXPECT_TRUE(recent->entries().empty());
}

TEST_F(JobRuns, ABrokenFileFailsWithRedactedStderrAndOneRecentError)
{
    // Five older entries: this failure pushes the oldest out.
    presets::PreferenceValue::Array older;
    // Seeds five entries, old-1 to old-5. The list keeps five, so the new failure must push out
    // old-1 and land at index 4.
    for (int i = 1; i <= 5; ++i)
        older.emplace_back("2026-01-0" + std::to_string(i) + "T00:00:00Z old-" + std::to_string(i));
    preferences.set(std::string(kRecentEngineErrorsKey), presets::PreferenceValue(older));

    const fs::path bad = dir / "bad.mp4";
    {
        // A fixed seed makes the 4096 random bytes identical on every run, so the failure happens
        // the same way each time.
        std::mt19937 random(17);
        std::string bytes(4096, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        test::writeFile(bad, bytes);
    }
    ASSERT_EQ(QueueModelTestPeer::intake(*model).enqueue(identified({bad}), presetKind("mp4-h264"), std::nullopt, fakes::kSameFolder, false), 1);
    const QUuid id = model->items()[0].id;
    QueueModelTestPeer::startNext(*model);
    const QueueItem failed = runUntilFinished(id);
    ASSERT_TRUE(failed.state.is<S::Failed>());
    const engine::JobFailure& failure = std::get<S::Failed>(failed.state.value).failure;
    EXPECT_FALSE(failure.wasCancelled);
    // Both size fields stay empty optionals on failure.
    EXPECT_FALSE(failed.sourceBytes || failed.outputBytes) << "a failure records no sizes";

    const auto failedLines = linesStartingWith("job failed");
    ASSERT_EQ(failedLines.size(), 1u);
    // rfind with position 0 returning 0 is a prefix test. The line must begin with the failing
    // step's name followed by the exit code field.
    EXPECT_EQ(failedLines[0].rfind("job failed step=" + failure.step + " exit=", 0), 0u);
    EXPECT_NE(failedLines[0].find("file=<private>"), std::string::npos);
    const auto stderrLines = linesStartingWith("job stderr ");
    // The stderr lines are a redacted tail, capped at five like redactedTailLines.
    EXPECT_LE(stderrLines.size(), 5u);
    // No log line may contain the temporary folder's path or the source's file name. The name may
    // appear only in the recent-errors entry and the notification.
    for (const auto& line : logs->messages()) {
        EXPECT_EQ(line.find(dir.path().string()), std::string::npos) << line;
        EXPECT_EQ(line.find("bad.mp4"), std::string::npos) << line;
    }

    const auto entries = recent->entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0], "2026-01-02T00:00:00Z old-2") << "the oldest went";
    EXPECT_TRUE(looksLikeIsoUtc(entries[4])) << entries[4];
    // Offset 21 skips the stamp and its space. The next 11 bytes are "bad.mp4 " (8 bytes) plus the
    // dash, which takes 3 bytes in UTF-8. This matches the engineErrorSummary layout of name, then
    // dash, then step.
    EXPECT_EQ(entries[4].substr(21, 11), "bad.mp4 \u2014") << entries[4];
    EXPECT_EQ(entries[4].find(dir.path().string()), std::string::npos);
    EXPECT_EQ(notifications, (std::vector<std::pair<std::string, std::string>>{{"Conversion failed", "bad.mp4"}}));
}

class JobShutdown : public RunFixture {};

TEST_F(JobShutdown, AToolIgnoringTermIsKilledAfterTheGraceAndNothingIsLeft)
{
    // ffmpeg that ignores SIGTERM, says so, and never finishes.
    const fs::path tools = dir / "tools";
    fs::create_directories(tools);
    const auto helpers = test::helpersDir();
    const fs::path ignoring = dir / "ignoring-term";
    // In ignoreTerm mode the fake ffmpeg writes the marker file named after --ready once it is
    // ignoring SIGTERM.
    const fs::path ffmpeg =
        test::installFakeTool(tools / "ffmpeg", test::FakeToolMode::ignoreTerm, {"--ready", ignoring.string()});
    // Rebuilds the model around the fake ffmpeg, the helper ffprobe and gifsicle, with the fourth
    // tool absent.
    build(engine::Tools{ffmpeg, helpers / "ffprobe", helpers / "gifsicle", std::nullopt});

    const fs::path clip = test::makeClip(dir / "clip.mp4", 1.0, false, 25, "160x120");
    const fs::path second = test::makeClip(dir / "second.mp4", 1.0, false, 25, "160x120");
    const fs::path staged = test::makeClip(dir / "staged.mp4", 1.0, false, 25, "160x120");
    ASSERT_EQ(QueueModelTestPeer::intake(*model).enqueue(identified({clip, second}), presetKind("mp4-h264"), std::nullopt, fakes::kSameFolder,
                             false),
              2);
    // The staged row has no action, so it is never started. It still has to vanish at shut-down.
    QueueModelTestPeer::intake(*model).stageWithoutAction(identified({staged}), fakes::kSameFolder, false, std::nullopt);
    const QUuid id = model->items()[0].id;
    QueueModelTestPeer::startNext(*model);

    // Waiting for the marker ensures the process is running and already ignoring SIGTERM.
    // Otherwise shutdown could race the start, and the timing measured below would mean nothing.
    ASSERT_TRUE(test::waitForFile(ignoring)) << "ffmpeg never got to ignore SIGTERM";

    const auto stopped = std::chrono::steady_clock::now();
    model->shutdown();
    // Shut-down drops the waiting second clip and the staged row at once, leaving only the running
    // conversion.
    ASSERT_EQ(model->items().size(), 1u) << "waiting and staged rows go at once";
    EXPECT_EQ(model->items()[0].id, id);

    const QueueItem ended = runUntilFinished(id);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    // Because SIGTERM is ignored, the job ends only when the kill follows the grace period. The
    // measured wait is therefore about 5 s, within half a second.
    EXPECT_NEAR(waited, 5.0, 0.5) << "SIGKILL follows the grace";
    ASSERT_TRUE(ended.state.is<S::Failed>());
    EXPECT_TRUE(std::get<S::Failed>(ended.state.value).failure.wasCancelled);
    EXPECT_EQ(statusText(ended.state, ActionID::preset("mp4-h264")), "Cancelled");
    // A cancellation raises no notification and records no recent error, unlike a failure.
    EXPECT_TRUE(notifications.empty());
    EXPECT_TRUE(recent->entries().empty());
    ASSERT_EQ(linesStartingWith("job cancelled").size(), 1u);
    EXPECT_FALSE(QueueModelTestPeer::runs(*model).isWorking());
    EXPECT_EQ(model->items().size(), 1u) << "nothing starts after shut-down";
    // The killed ffmpeg must leave no child process behind.
    EXPECT_EQ(test::childProcesses(), std::vector<int>{});
}

TEST_F(JobShutdown, DestroyingTheModelStopsItsRunningJob)
{
    const fs::path tools = dir / "tools";
    fs::create_directories(tools);
    const auto helpers = test::helpersDir();
    const fs::path running = dir / "running";
    // In hang mode the fake ffmpeg writes the marker and then never finishes on its own.
    const fs::path ffmpeg = test::installFakeTool(tools / "ffmpeg", test::FakeToolMode::hang, {"--ready", running.string()});
    build(engine::Tools{ffmpeg, helpers / "ffprobe", helpers / "gifsicle", std::nullopt});
    const fs::path clip = test::makeClip(dir / "clip.mp4", 1.0, false, 25, "160x120");
    QueueModelTestPeer::intake(*model).enqueue(identified({clip}), presetKind("mp4-h264"), std::nullopt, fakes::kSameFolder, false);
    QueueModelTestPeer::startNext(*model);
    // Without this wait, the model could be destroyed before any tool process exists, and the
    // child-process check would prove nothing.
    ASSERT_TRUE(test::waitForFile(running));
    model.reset(); // joins the job's thread once its tools are gone
    EXPECT_EQ(test::childProcesses(), std::vector<int>{});
    // Runs any callbacks the job queued before the model went away. The test expects them to
    // complete with no model present.
    executor->drain(); // late reports find no model
}

} // namespace
} // namespace kestrova::app
