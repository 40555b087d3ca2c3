// A take recorded for real: an area of the test's X server with system audio from a private
// PulseAudio server, paused and resumed, each segment checked by ffprobe, then joined into one
// published recording. The session's storage checks go through its own storage probe.
#include "Kestrova/recording/capture/pulse_audio_capture.h"
#include "Kestrova/recording/capture/x11_shareable_content.h"
#include "Kestrova/recording/recording_session.h"
#include "Kestrova/recording/storage/take_folders.h"
#include "tests/Kestrova/recording/session/session_test_support.h"
#include "tests/support/background_child.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// Xvfb resets when its last client leaves, so the connection that read the displays stays
// open for the whole test.
std::optional<X11ShareableContent> waitForDisplay(std::unique_ptr<X11Connection>& keep)
{
    std::optional<X11ShareableContent> content;
    test::waitUntil([&] {
        auto connection = X11Connection::open();
        if (!connection)
            return false;
        auto loaded = loadX11ShareableContent(**connection);
        if (loaded && !loaded->displays.empty()) {
            content = std::move(*loaded);
            keep = std::move(*connection);
        }
        return content.has_value();
    }, std::chrono::seconds(10));
    return content;
}

TEST(RecordingSessionLive, PausedAndResumedTakeIsPublishedAsOneRecording)
{
    test::TempDir folder;
    const fs::path base = folder.path();
    fs::create_directories(base / "home");
    fs::create_directories(base / "run");
    const std::string server = "unix:" + (base / "native").string();
    test::BackgroundChild pulse(
        "/usr/bin/pulseaudio",
        {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=true", "--log-target=stderr", "-L",
         "module-native-protocol-unix auth-anonymous=1 socket=" + (base / "native").string(), "-L",
         "module-null-sink sink_name=speakers rate=48000"},
        {{"HOME", (base / "home").string()}, {"XDG_RUNTIME_DIR", (base / "run").string()}, {"PATH", "/usr/bin:/bin"}});
    ASSERT_TRUE(test::waitUntil([&] { return listPulseMicrophones(server).has_value(); })) << pulse.output();
    std::unique_ptr<X11Connection> display;
    const auto content = waitForDisplay(display);
    ASSERT_TRUE(content);

    const fs::path root = base / "recovery";
    const fs::path recordings = base / "Recordings";
    fs::create_directories(recordings);
    test_support::FakeMainLoop loop;
    std::mutex checkedMutex;
    std::vector<std::string> segmentProblems;
    std::size_t checkedSegments = 0;

    RecordingSessionEffects effects;
    effects.savePreferences = [](const RecordingPreferences&) {};
    effects.screenAccess = [] { return RecordingScreenAccess::granted; };
    effects.captureFactory = [server](const RecordingCaptureRequest& request)
        -> std::expected<std::shared_ptr<RecordingCaptureControlling>, RecordingFailure> {
        RecordingCapture::Services services;
        services.ffmpeg = test::helpersDir() / "ffmpeg";
        services.pulseServer = server;
        auto made = RecordingCapture::make(request, services);
        if (!made)
            return std::unexpected(made.error());
        return std::shared_ptr<RecordingCaptureControlling>(std::move(*made));
    };
    effects.finalizeTake = [&](const RecordingFiles& take) -> std::expected<JoinResult, RecordingFailure> {
        // Every segment must stand on its own before the join.
        if (auto segments = take.segmentURLs()) {
            std::lock_guard lock(checkedMutex);
            for (const auto& segment : *segments) {
                auto valid = RecordingFiles::validateSegment(segment, std::nullopt, 0.25, 1, test::helperTools(), {});
                ++checkedSegments;
                if (!valid)
                    segmentProblems.push_back(segment.filename().string() + ": " + describeRecordingFailure(valid.error()));
            }
        }
        return take.joinSegments(root, test::helperTools(), {});
    };
    effects.trashTake = [](const fs::path&) -> std::expected<void, RecordingFailure> { return {}; };
    effects.microphoneAvailable = [](const std::string&) { return false; };
    effects.recordingRoot = root;
    effects.defaultRecordingsFolder = recordings;
    effects.postToMain = [&](std::function<void()> fn) { loop.post(std::move(fn)); };
    ASSERT_TRUE(RecordingNamespace::ensurePrivateRoot(root));

    RecordingSessionState initial;
    initial.preferences.countdown = 0;
    initial.preferences.systemAudio = true;
    RecordingSession session(effects, initial);
    // A part of the display keeps a Debug build's encoder in step on a shared machine.
    session.selectTarget(RecordingTarget{RecordingMode::area, content->displays.front().displayID, std::nullopt,
                                         std::nullopt, RecordingRect{0, 0, 320, 240}, "Area"});
    const auto phaseIs = [&](RecordingPhase phase) {
        return loop.runUntil([&] { return session.state().phase == phase || session.state().phase == RecordingPhase::failed; },
                             std::chrono::seconds(60))
               && session.state().phase == phase;
    };

    session.start();
    ASSERT_TRUE(phaseIs(RecordingPhase::recording)) << session.state().errorMessage.value_or("");
    ASSERT_TRUE(loop.runUntil([&] { return session.state().elapsed >= 2.0; }))
        << session.state().elapsed << " " << rawValue(session.state().phase) << " " << session.state().errorMessage.value_or("");
    session.pause();
    ASSERT_TRUE(phaseIs(RecordingPhase::paused)) << session.state().errorMessage.value_or("");
    const fs::path take = session.files()->directory;
    EXPECT_EQ(test::folderEntries(take), (std::vector<std::string>{"segment-00000.mp4", "take.json"}));
    const double firstSegment = session.state().elapsed;

    session.resume();
    ASSERT_TRUE(phaseIs(RecordingPhase::recording)) << session.state().errorMessage.value_or("");
    ASSERT_TRUE(loop.runUntil([&] { return session.state().elapsed >= firstSegment + 2.0; }));
    session.stop();
    ASSERT_TRUE(phaseIs(RecordingPhase::saved)) << session.state().errorMessage.value_or("");

    EXPECT_EQ(checkedSegments, 2u);
    EXPECT_TRUE(segmentProblems.empty()) << segmentProblems.front();
    ASSERT_TRUE(session.state().savedURL);
    const fs::path published = *session.state().savedURL;
    EXPECT_EQ(published.parent_path(), fs::canonical(recordings));
    auto length = RecordingFiles::validateSegment(published, std::nullopt, 0.25, 1, test::helperTools(), {});
    ASSERT_TRUE(length) << describeRecordingFailure(length.error());
    EXPECT_NEAR(*length, session.state().elapsed, 0.5);
    EXPECT_GE(*length, 3.5);
    EXPECT_FALSE(fs::exists(take));
    EXPECT_TRUE(session.state().unfinishedTakes.empty());
}

} // namespace
} // namespace kestrova::app
