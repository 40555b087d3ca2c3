// A whole segment captured for real: the display of the test's X server with system audio and a
// microphone from a private PulseAudio server, written by ffmpeg and checked by ffprobe.
#include "Kestrova/recording/capture/recording_capture.h"
#include "Kestrova/recording/takes/recording_files.h"
#include "tests/Kestrova/recording/capture/x11_fixture.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

TEST(RecordingCaptureTest, ThreeSecondsOfAnAreaWithBothAudioSourcesMakeAValidSegment)
{
    test::TempDir folder;
    const std::filesystem::path root = folder.path();
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "run");
    const std::string server = "unix:" + (root / "native").string();
    test::BackgroundChild pulse(
        "/usr/bin/pulseaudio",
        {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=true", "--log-target=stderr", "-L",
         "module-native-protocol-unix auth-anonymous=1 socket=" + (root / "native").string(), "-L",
         "module-null-sink sink_name=speakers rate=48000", "-L",
         "module-remap-source master=speakers.monitor source_name=fixture_mic"},
        {{"HOME", (root / "home").string()}, {"XDG_RUNTIME_DIR", (root / "run").string()}, {"PATH", "/usr/bin:/bin"}});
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
    request.url = root / "segment-00001.mp4";

    auto sink = std::make_shared<platform::MemoryLogSink>();
    platform::LogRouter router;
    router.addSink(sink);
    const platform::Logger logger("com.kestrova.app", "recording", &router);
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

} // namespace
} // namespace kestrova::app
