// A take recorded for real by the application's session (makeDefault): an area of the test's
// X server with system audio from a private PulseAudio server, paused and resumed, each
// segment checked by ffprobe, then joined into one published recording in the default folder;
// and a recorder killed (SIGKILL) as its first segment starts, recovered by the next launch.
#include "Kestrova/recording/capture/pulse_audio_capture.h"
#include "Kestrova/recording/capture/x11_shareable_content.h"
#include "Kestrova/recording/recording_session.h"
#include "Kestrova/recording/recording_folders.h"
#include "Kestrova/recording/recording_texts.h"
#include "Kestrova/recording/storage/take_folders.h"
#include "tests/Kestrova/recording/session/session_test_support.h"
#include "tests/support/background_child.h"
#include "tests/support/private_sound_server.h"
#include "tests/support/privileged_fixtures.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include "presets_model/preferences.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// Xvfb resets when its last client leaves, so the connection that read the displays stays
// open for the whole test.
std::optional<X11ShareableContent> waitForDisplay(std::unique_ptr<X11Connection>& keep)
{
    // Each poll opens a new connection; one that lists no display is dropped at the end of the
    // lambda, and content stays empty until a listing has at least one display.
    std::optional<X11ShareableContent> content;
    test::waitUntil([&] {
        auto connection = X11Connection::open();
        if (!connection)
            return false;
        auto loaded = loadX11ShareableContent(**connection);
        if (loaded && !loaded->displays.empty()) {
            content = std::move(*loaded);
            // Only the connection whose displays were kept is moved into keep, for the caller to
            // hold.
            keep = std::move(*connection);
        }
        return content.has_value();
    }, std::chrono::seconds(10));
    // After 10 seconds without a display, this is an empty optional.
    return content;
}

// Writes preferences with a countdown of 0 into file, for a session that later reads the same
// file.
void preferencesWithoutCountdown(const fs::path& file)
{
    presets::Preferences store(file);
    RecordingPreferences preferences;
    preferences.countdown = 0;
    preferences.store(store);
}

TEST(RecordingSessionLive, PausedAndResumedTakeIsPublishedAsOneRecording)
{
    test::TempDir folder;
    const fs::path base = folder.path();
    test::PrivateSoundServer pulse(base);
    const std::string server = pulse.server();
    // Waits until the private server answers a microphone listing; on failure the server's own
    // output is printed.
    ASSERT_TRUE(test::waitUntil([&] { return listPulseMicrophones(server).has_value(); })) << pulse.output();
    std::unique_ptr<X11Connection> display;
    const auto content = waitForDisplay(display);
    ASSERT_TRUE(content);

    // The application's own session, with the build's ffmpeg and this test's sound server.
    ::setenv("PULSE_SERVER", server.c_str(), 1);
    // The preferences are stored before makeDefault reads them; the ASSERT below checks that the
    // session loaded exactly these.
    presets::Preferences store(base / "preferences.json");
    RecordingPreferences preferences;
    preferences.countdown = 0;
    preferences.systemAudio = true;
    preferences.store(store);
    test_support::FakeMainLoop loop;
    RecordingSessionServices services;
    services.preferences = &store;
    services.folders.home = base / "home";
    services.tools = test::helperTools();
    // Work the session posts to the main thread waits in the fake loop and runs only while the
    // test calls runUntil.
    services.postToMain = [&](std::function<void()> fn) { loop.post(std::move(fn)); };
    // Trashing does nothing and reports success.
    services.trashTake = [](const fs::path&) -> std::expected<void, RecordingFailure> { return {}; };
    auto made = RecordingSession::makeDefault(services);
    RecordingSession& session = *made;
    ASSERT_EQ(session.state().preferences, preferences);

    // A part of the display keeps a Debug build's encoder in step on a shared machine.
    session.selectTarget(RecordingTarget{RecordingMode::area, content->displays.front().displayID, std::nullopt,
                                         std::nullopt, RecordingRect{0, 0, 320, 240}, "Area"});
    // Runs the loop until the phase is reached or the take fails, for up to 60 seconds, and is
    // true only for the wanted phase, so a failure ends the wait early.
    const auto phaseIs = [&](RecordingPhase phase) {
        return loop.runUntil([&] { return session.state().phase == phase || session.state().phase == RecordingPhase::failed; },
                             std::chrono::seconds(60))
               && session.state().phase == phase;
    };

    const auto segmentIsValid = [&](const fs::path& segment) {
        // On failure the message names the segment's file and the described failure.
        auto valid = RecordingFiles::validateSegment(segment, std::nullopt, 0.25, 1, test::helperTools(), {});
        EXPECT_TRUE(valid) << segment.filename() << ": " << (valid ? "" : describeRecordingFailure(valid.error()));
    };

    session.start();
    ASSERT_TRUE(phaseIs(RecordingPhase::recording)) << session.state().errorMessage.value_or("");
    // The take records for at least 2 seconds of elapsed time before the first pause.
    ASSERT_TRUE(loop.runUntil([&] { return session.state().elapsed >= 2.0; }))
        << session.state().elapsed << " " << rawValue(session.state().phase) << " "
        << session.state().errorMessage.value_or("");
    session.pause();
    ASSERT_TRUE(phaseIs(RecordingPhase::paused)) << session.state().errorMessage.value_or("");
    // The take folder is read while paused; at this point it holds only the first segment and
    // take.json.
    const fs::path take = session.files()->directory;
    EXPECT_EQ(test::folderEntries(take), (std::vector<std::string>{"segment-00000.mp4", "take.json"}));
    segmentIsValid(take / "segment-00000.mp4");
    // Elapsed time at the first pause; the second wait needs 2 more seconds on top of it.
    const double firstSegment = session.state().elapsed;

    session.resume();
    ASSERT_TRUE(phaseIs(RecordingPhase::recording)) << session.state().errorMessage.value_or("");
    ASSERT_TRUE(loop.runUntil([&] { return session.state().elapsed >= firstSegment + 2.0; }))
        << session.state().errorMessage.value_or("");
    session.pause();
    ASSERT_TRUE(phaseIs(RecordingPhase::paused)) << session.state().errorMessage.value_or("");
    // The resumed part is written as a second, numbered segment in the same take folder.
    segmentIsValid(take / "segment-00001.mp4");

    session.stop();
    ASSERT_TRUE(phaseIs(RecordingPhase::saved)) << session.state().errorMessage.value_or("");
    ASSERT_TRUE(session.state().savedURL);
    const fs::path published = *session.state().savedURL;
    // The joined file is published into the Kestrova Recordings folder under the services' home.
    EXPECT_EQ(published.parent_path().filename(), "Kestrova Recordings");
    auto length = RecordingFiles::validateSegment(published, std::nullopt, 0.25, 1, test::helperTools(), {});
    ASSERT_TRUE(length) << describeRecordingFailure(length.error());
    // Two waits of at least 2 seconds each give about 4 seconds in all; the join may differ from
    // elapsed by half a second, and 3.5 seconds is the least accepted.
    EXPECT_NEAR(*length, session.state().elapsed, 0.5);
    EXPECT_GE(*length, 3.5);
    // After publishing, the take folder is gone and no unfinished take is left, either in the
    // state or under the stored unfinished-takes key.
    EXPECT_FALSE(fs::exists(take));
    EXPECT_TRUE(session.state().unfinishedTakes.empty());
    // A missing key counts as an empty array.
    EXPECT_FALSE(store.arrayValue(kUnfinishedTakesKey).value_or(presets::PreferenceValue::Array{}).size());
}

// The application's session over `base`, recording without audio.
std::unique_ptr<RecordingSession> liveSession(const fs::path& base, presets::Preferences& store,
                                              test_support::FakeMainLoop& loop)
{
    // Built like the first test's session, but on the store passed in, with no PULSE_SERVER set
    // here and no system audio asked for.
    RecordingSessionServices services;
    services.preferences = &store;
    services.folders.home = base / "home";
    services.tools = test::helperTools();
    services.postToMain = [&loop](std::function<void()> fn) { loop.post(std::move(fn)); };
    services.trashTake = [](const fs::path&) -> std::expected<void, RecordingFailure> { return {}; };
    return RecordingSession::makeDefault(services);
}

// Carries the temporary folder to the child process; the child test runs only when it is set.
constexpr const char* kKilledTakeBase = "KESTROVA_RECORDING_KILLED_TAKE_BASE";

// Runs only inside ATakeKilledAsItStartsIsRecoveredAsItsMessageSays: records until killed.
TEST(RecordingSessionLiveChild, RecordsUntilKilled)
{
    auto base = test::childVariable(kKilledTakeBase);
    // Without the variable the child test skips, so a normal run of the whole suite does not
    // record.
    if (!base)
        GTEST_SKIP() << "runs only inside ATakeKilledAsItStartsIsRecoveredAsItsMessageSays";
    std::unique_ptr<X11Connection> display;
    const auto content = waitForDisplay(display);
    ASSERT_TRUE(content);
    presets::Preferences store(fs::path(*base) / "preferences.json");
    test_support::FakeMainLoop loop;
    auto session = liveSession(*base, store, loop);
    session->selectTarget(RecordingTarget{RecordingMode::area, content->displays.front().displayID, std::nullopt,
                                          std::nullopt, RecordingRect{0, 0, 320, 240}, "Area"});
    session->start();
    ASSERT_TRUE(loop.runUntil([&] { return session->state().phase == RecordingPhase::recording; }, std::chrono::seconds(60)))
        << session->state().errorMessage.value_or("");
    // The parent waits for this line and kills the process id printed after it.
    std::cout << "recording " << ::getpid() << std::endl;
    // The condition is never true, so the loop runs for 120 seconds and keeps the capture going
    // until the kill arrives.
    loop.runUntil([] { return false; }, std::chrono::milliseconds(std::chrono::seconds(120)));
}

// kill -9 as the first segment starts, then the next launch recovers the take: whatever the
// segment holds by then, the take is published or its files stay as the message says.
TEST(RecordingSessionLive, ATakeKilledAsItStartsIsRecoveredAsItsMessageSays)
{
    test::TempDir folder;
    const fs::path base = folder.path();
    // The child builds its session from this same preferences file through liveSession.
    preferencesWithoutCountdown(base / "preferences.json");
    // The segment's ffmpeg outlives the killed recorder; it comes to this process to be waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::error_code ignored;
    // The test's own executable, started again as the child.
    const fs::path self = fs::read_symlink("/proc/self/exe", ignored);
    {
        // The child runs only the child test, with the variable pointing at this test's base
        // folder.
        test::BackgroundChild recorder(self, {"--gtest_filter=RecordingSessionLiveChild.RecordsUntilKilled"},
                                       {{kKilledTakeBase, base.string()}});
        // Waits up to 90 seconds for the child's "recording " line and returns what follows it,
        // the child's process id.
        const auto pid = recorder.waitForLine("recording ", std::chrono::seconds(90));
        ASSERT_TRUE(pid) << recorder.output();
        ASSERT_EQ(::kill(std::stoi(*pid), SIGKILL), 0);
    }
    // Reaps every exited child without blocking, then waits until no child process remains, for up
    // to 60 seconds.
    ASSERT_TRUE(test::waitUntil([] {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return test::childProcesses().empty();
    }, std::chrono::seconds(60)));
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);

    // A new session on the same base stands for the next launch and must find exactly one
    // unfinished take.
    presets::Preferences store(base / "preferences.json");
    test_support::FakeMainLoop loop;
    auto session = liveSession(base, store, loop);
    ASSERT_EQ(session->state().unfinishedTakes.size(), 1u);
    const fs::path take = session->state().unfinishedTakes.front();
    const auto before = test::folderEntries(take);
    // An empty first segment means no frame reached it before the kill; this is read before
    // recover can change the files.
    const bool nothingRecorded = fs::file_size(take / "segment-00000.mp4") == 0;
    session->recover(take);
    // Either ending is accepted, since how much was written before the kill differs from run to
    // run.
    ASSERT_TRUE(loop.runUntil([&] {
        return session->state().phase == RecordingPhase::saved || session->state().phase == RecordingPhase::failed;
    }, std::chrono::seconds(60)));
    if (session->state().phase == RecordingPhase::saved) {
        // The segment's ffmpeg finished a few frames after the recorder was gone.
        EXPECT_FALSE(nothingRecorded);
        // On success the take folder is removed and the published file passes validation.
        EXPECT_FALSE(fs::exists(take));
        ASSERT_TRUE(session->state().savedURL);
        EXPECT_TRUE(RecordingFiles::validateSegment(*session->state().savedURL, std::nullopt, 0, std::nullopt,
                                                    test::helperTools(), {}));
        return;
    }
    if (nothingRecorded) {
        // An empty segment must give the no-video message; other failures are not tied to a text
        // here.
        EXPECT_EQ(session->state().errorMessage, std::string(kNoVideoMessage));
    }
    // Whatever the message, it says the files were kept: they are.
    EXPECT_EQ(test::folderEntries(take), before) << session->state().errorMessage.value_or("");
    EXPECT_EQ(session->state().unfinishedTakes, std::vector{take});
    EXPECT_EQ(session->state().recoveryDirectory, take);
    // The default recordings folder under the same home stays empty, so nothing was published from
    // the failed take.
    base::UserFolders folders;
    folders.home = base / "home";
    EXPECT_EQ(test::folderEntries(defaultRecordingsFolder(folders)), std::vector<std::string>{});
}

} // namespace
} // namespace kestrova::app
