// Whole segments captured for real on the test's X server: with system audio and a microphone
// from a private PulseAudio server, written by ffmpeg and checked by ffprobe; the source check;
// and how start, stop and the interruption behave when called twice, early or at once.
#include "Kestrova/recording/capture/recording_capture.h"
#include "Kestrova/recording/capture/x11_shareable_content.h"
#include "Kestrova/recording/capture/capture_texts.h"
#include "Kestrova/recording/capture/recording_diagnostics.h"
#include "Kestrova/recording/takes/recording_files.h"
#include "tests/Kestrova/recording/capture/x11_fixture.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/private_sound_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace kestrova::app {
namespace {

TEST(RecordingCaptureTest, ThreeSecondsOfAnAreaWithBothAudioSourcesMakeAValidSegment)
{
    test::TempDir folder;
    test::PrivateSoundServer pulse(folder.path(), {std::string(test::PrivateSoundServer::kRemappedMonitor)
                                                   + " source_name=fixture_mic"});
    const std::string server = pulse.server();
    ASSERT_TRUE(test::waitUntil([&] { return listPulseMicrophones(server).has_value(); })) << pulse.output();
    auto connection = test::openTestDisplay();
    ASSERT_TRUE(connection);
    auto content = loadX11ShareableContent(*connection);
    ASSERT_TRUE(content);
    auto red = test::openFixtureWindow("ff0000", 100, 100, 400, 300, "Red fixture");

    RecordingCaptureRequest request;
    // A part of the display: a full 1920 × 1080 display at 30 fps is more than a Debug build's
    // encoder keeps up with on a shared test machine (the bench measures the full size).
    request.target.mode = RecordingMode::area;
    request.target.area = RecordingRect{0, 0, 640, 360};
    request.target.displayID = content->displays.front().displayID;
    request.preferences.systemAudio = true;
    request.preferences.microphoneID = "fixture_mic";
    request.preferences.framesPerSecond = 30;
    request.url = folder.path() / "segment-00001.mp4";

    auto sink = std::make_shared<base::MemoryLogSink>();
    base::LogRouter router;
    router.addSink(sink);
    const base::Logger logger("com.kestrova.app", "recording", &router);
    RecordingCapture::Services services;
    services.ffmpeg = test::helpersDir() / "ffmpeg";
    services.pulseServer = server;
    services.logger = &logger;

    auto capture = RecordingCapture::make(request, services);
    ASSERT_TRUE(capture) << describeRecordingFailure(capture.error());
    EXPECT_EQ((*capture)->outputSize(), (RecordingSize{640, 360}));
    std::vector<std::string> interruptions;
    (*capture)->setOnInterruption([&](const std::string& message) { interruptions.push_back(message); });
    EXPECT_EQ((*capture)->elapsed(), 0);

    ASSERT_TRUE((*capture)->start());
    // The recorded time itself says when three seconds are in.
    ASSERT_TRUE(test::waitUntil([&] { return (*capture)->elapsed() >= 3.0; }));
    auto stopped = (*capture)->stop();
    ASSERT_TRUE(stopped) << describeRecordingFailure(stopped.error());
    EXPECT_TRUE((*capture)->isFinished());
    const double duration = (*capture)->elapsed();
    EXPECT_GE(duration, 3.0);
    EXPECT_TRUE(interruptions.empty());

    auto valid = RecordingFiles::validateSegment(request.url, duration, 0.25, 2, test::helperTools(), {});
    EXPECT_TRUE(valid) << (valid ? "" : describeRecordingFailure(valid.error()));

    const auto messages = sink->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.front(), "capture started: " + (*capture)->configurationSummary());
    EXPECT_TRUE((*capture)->configurationSummary().starts_with("mode=area requestedFPS=30 output=640x360 displaysAtConfiguration=[display="));
}

// A small area or a window, no audio: what start and stop do does not depend on the size.
class RecordingCaptureLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection = test::openTestDisplay();
        ASSERT_TRUE(connection);
        red = test::openFixtureWindow("ff0000", 100, 100, 320, 240, "Red fixture");
        ASSERT_NE(red.windowID, 0u);
        auto content = loadX11ShareableContent(*connection);
        ASSERT_TRUE(content);
        displayID = content->displays.front().displayID;
        router.addSink(sink);
        services.ffmpeg = test::helpersDir() / "ffmpeg";
        services.logger = &logger;
    }

    // A private sound server: a null sink and a microphone made from its monitor.
    void startSoundServer()
    {
        pulse = std::make_unique<test::PrivateSoundServer>(
            folder.path() / "pulse",
            std::vector<std::string>{std::string(test::PrivateSoundServer::kRemappedMonitor) + " source_name=fixture_mic"});
        services.pulseServer = pulse->server();
        ASSERT_TRUE(test::waitUntil([&] { return listPulseMicrophones(services.pulseServer).has_value(); }))
            << pulse->output();
    }

    std::unique_ptr<RecordingCapture> make(RecordingMode mode, const std::string& name,
                                           std::optional<std::string> microphone = std::nullopt)
    {
        RecordingCaptureRequest request;
        request.target.mode = mode;
        request.target.displayID = displayID;
        if (mode == RecordingMode::area) request.target.area = RecordingRect{0, 0, 320, 240};
        if (mode == RecordingMode::window) request.target.windowID = red.windowID;
        request.preferences.systemAudio = false;
        request.preferences.microphoneID = microphone;
        request.preferences.framesPerSecond = 30;
        request.url = folder.path() / name;
        auto capture = RecordingCapture::make(request, services);
        EXPECT_TRUE(capture) << (capture ? "" : describeRecordingFailure(capture.error()));
        if (!capture) return nullptr;
        (*capture)->setOnInterruption([this](const std::string& message) {
            std::lock_guard lock(mutex);
            interruptions.push_back(message);
        });
        return std::move(*capture);
    }

    std::vector<std::string> interruptionsSoFar()
    {
        std::lock_guard lock(mutex);
        return interruptions;
    }

    test::TempDir folder;
    std::unique_ptr<X11Connection> connection;
    test::FixtureWindow red;
    std::uint32_t displayID = 0;
    std::shared_ptr<base::MemoryLogSink> sink = std::make_shared<base::MemoryLogSink>();
    base::LogRouter router;
    const base::Logger logger{"com.kestrova.app", "recording", &router};
    RecordingCapture::Services services;
    std::unique_ptr<test::PrivateSoundServer> pulse;
    std::mutex mutex;
    std::vector<std::string> interruptions;
};

TEST_F(RecordingCaptureLifecycleTest, SourceCheckFollowsTheRecordedWindow)
{
    RecordingTarget window;
    window.mode = RecordingMode::window;
    window.displayID = displayID;
    window.windowID = red.windowID;
    EXPECT_EQ(RecordingCapture::isSourceAvailable(window, {}), true);
    EXPECT_EQ(RecordingCapture::isSourceAvailable(window, {red.windowID}), false);
    RecordingTarget display;
    display.mode = RecordingMode::display;
    display.displayID = displayID;
    EXPECT_EQ(RecordingCapture::isSourceAvailable(display, {}), true);

    red.child.reset();
    EXPECT_TRUE(test::waitUntil([&] { return RecordingCapture::isSourceAvailable(window, {}) == false; }));
    // A display that cannot be read is a failure, not an answer.
    EXPECT_FALSE(RecordingCapture::isSourceAvailable(display, {}, ":4099"));
}

TEST_F(RecordingCaptureLifecycleTest, StartedTwiceLogsOnceAndStopsAtOnceShareOneOutcome)
{
    auto capture = make(RecordingMode::area, "segment-00001.mp4");
    ASSERT_TRUE(capture);
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(capture->start());
    ASSERT_EQ(sink->messages(), std::vector<std::string>{"capture started: " + capture->configurationSummary()});
    const auto last = lastCaptureConfiguration();
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->ends_with("Z " + capture->configurationSummary())) << *last;
    ASSERT_TRUE(test::waitUntil([&] { return capture->elapsed() >= 1.0; }));

    // Two stops at once: both wait for the one stop and both get its outcome. (A machine too busy
    // to start the encoder in time fails the segment; the outcome is then that failure, for both.)
    auto first = std::async(std::launch::async, [&] { return capture->stop(); });
    auto second = std::async(std::launch::async, [&] { return capture->stop(); });
    const auto one = first.get();
    const auto two = second.get();
    const auto outcome = [](const std::expected<void, RecordingFailure>& result) {
        return result ? std::string("finished") : describeRecordingFailure(result.error());
    };
    EXPECT_EQ(outcome(two), outcome(one));
    EXPECT_TRUE(capture->isFinished());
    const double duration = capture->elapsed();
    // Stopped again, the outcome stays; started again, the stream does not come back.
    EXPECT_EQ(outcome(capture->stop()), outcome(one));
    EXPECT_TRUE(capture->start());
    EXPECT_EQ(capture->elapsed(), duration);
    EXPECT_EQ(sink->messages().size(), 1u);
    if (!one) return;
    EXPECT_GE(duration, 1.0);
    EXPECT_TRUE(interruptionsSoFar().empty());
    auto valid = RecordingFiles::validateSegment(folder.path() / "segment-00001.mp4", duration, 0.25, 0,
                                                 test::helperTools(), {});
    EXPECT_TRUE(valid) << (valid ? "" : describeRecordingFailure(valid.error()));
}

TEST_F(RecordingCaptureLifecycleTest, StopBeforeStartNeverRunsTheStream)
{
    auto capture = make(RecordingMode::area, "segment-00001.mp4");
    ASSERT_TRUE(capture);
    auto stopped = capture->stop();
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(capture->isFinished());
    // The segment never started, and a start after the stop says so instead of recording.
    auto started = capture->start();
    ASSERT_FALSE(started);
    EXPECT_EQ(describeRecordingFailure(started.error()), describeRecordingFailure(RecordingError::of(RecordingError::Code::noVideo)));
    EXPECT_EQ(capture->elapsed(), 0);
    EXPECT_TRUE(sink->messages().empty());
    EXPECT_TRUE(interruptionsSoFar().empty());
}

TEST_F(RecordingCaptureLifecycleTest, ClosingTheRecordedWindowInterruptsOnceAndTheSegmentIsKept)
{
    auto capture = make(RecordingMode::window, "segment-00001.mp4");
    ASSERT_TRUE(capture);
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(test::waitUntil([&] { return capture->elapsed() >= 0.5; }));
    red.child.reset();
    ASSERT_TRUE(test::waitUntil([&] { return !interruptionsSoFar().empty(); }));
    // The session's stop follows the notice and saves what was recorded.
    auto stopped = capture->stop();
    ASSERT_TRUE(stopped) << describeRecordingFailure(stopped.error());
    EXPECT_EQ(interruptionsSoFar(), std::vector<std::string>{std::string(capture_texts::kWindowClosed)});
    auto valid = RecordingFiles::validateSegment(folder.path() / "segment-00001.mp4", capture->elapsed(), 0.25, 0,
                                                 test::helperTools(), {});
    EXPECT_TRUE(valid) << (valid ? "" : describeRecordingFailure(valid.error()));
}

TEST_F(RecordingCaptureLifecycleTest, ALostMicrophoneInterruptsOnceWithItsMessage)
{
    startSoundServer();
    auto capture = make(RecordingMode::area, "segment-00001.mp4", "fixture_mic");
    ASSERT_TRUE(capture);
    ASSERT_TRUE(capture->start());
    ASSERT_EQ(std::system(("pactl --server=" + services.pulseServer + " unload-module module-remap-source").c_str()), 0);
    ASSERT_TRUE(test::waitUntil([&] { return !interruptionsSoFar().empty(); }));
    // The whole sound server going away as well is no second interruption.
    pulse.reset();
    (void)capture->stop(); // its outcome is the writer's; the session decides what to keep
    EXPECT_TRUE(capture->isFinished());
    EXPECT_EQ(interruptionsSoFar(),
              std::vector<std::string>{recordingErrorMessage(RecordingError::of(RecordingError::Code::missingMicrophone))});
}

} // namespace
} // namespace kestrova::app
