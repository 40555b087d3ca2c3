// Whole segments recorded through the portal layer with every part real but the desktop's
// portal service: a stand-in portal on a private bus (the real xdg-desktop-portal-wlr cannot
// share a GPU-less compositor's screen, see with_wayland_host.sh) shares a real PipeWire video
// source of known colours. Runs inside tests/support/wayland_host/with_wayland_host.sh for its
// PipeWire; elsewhere it skips.
#include "Kestrova/recording/portal/portal_texts.h"
#include "Kestrova/recording/portal/recording_capture_backend.h"
#include "Kestrova/recording/recording_texts.h"
#include "Kestrova/recording/takes/recording_files.h"
#include "tests/support/background_child.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>

namespace kestrova::app {
namespace {

constexpr const char* kPortalLeft = "2a7fd4";
constexpr const char* kPortalRight = "e0a030";

// The colour at (x, y) (even: the picture is 4:2:0) of the frame `seconds` into a segment, as RRGGBB.
std::array<int, 3> pixelAt(const std::filesystem::path& file, double seconds, int x, int y, const std::filesystem::path& scratch)
{
    const auto out = test::runCommand({(test::helpersDir() / "ffmpeg").string(), "-v", "error", "-y", "-ss",
                                       std::to_string(seconds), "-i", "file:" + file.string(), "-frames:v", "1", "-vf",
                                       "crop=2:2:" + std::to_string(x) + ":" + std::to_string(y), "-f", "rawvideo",
                                       "-pix_fmt", "rgb24", "file:" + scratch.string()});
    EXPECT_EQ(out.exitCode, 0) << out.output;
    std::ifstream in(scratch, std::ios::binary);
    unsigned char rgb[3] = {};
    in.read(reinterpret_cast<char*>(rgb), 3);
    return {rgb[0], rgb[1], rgb[2]};
}

// Within what the I420 round trip and the encoder change.
void expectColour(const std::array<int, 3>& got, const char* hex)
{
    const long want = std::strtol(hex, nullptr, 16);
    EXPECT_NEAR(got[0], (want >> 16) & 0xff, 12);
    EXPECT_NEAR(got[1], (want >> 8) & 0xff, 12);
    EXPECT_NEAR(got[2], want & 0xff, 12);
}

class PortalStandIn : public testing::Test {
protected:
    void SetUp() override
    {
        const char* host = std::getenv("KESTROVA_WAYLAND_HOST");
        if (!host || std::string(host) != "1") GTEST_SKIP() << "runs inside tests/support/wayland_host/with_wayland_host.sh";
        m_source = std::make_unique<test::BackgroundChild>(KESTROVA_TEST_PIPEWIRE_SOURCE, std::vector<std::string>{kPortalLeft, kPortalRight});
        const auto node = m_source->waitForLine("node ");
        ASSERT_TRUE(node) << m_source->output();
        m_node = *node;
        m_bus = std::make_unique<test::PrivateBus>(m_folder.path());
        ASSERT_FALSE(m_bus->address().empty()) << m_bus->output();
    }

    void startPortal(bool refuses)
    {
        std::vector<std::string> arguments{KESTROVA_FAKE_SCREEN_CAST_PORTAL, m_node, (m_folder.path() / "selections.log").string()};
        if (refuses) arguments.push_back("--refuse");
        m_portal = std::make_unique<test::BackgroundChild>(
            "/usr/bin/python3", arguments,
            base::ProcessRunner::Environment{{"DBUS_SESSION_BUS_ADDRESS", m_bus->address()},
                                                 {"XDG_RUNTIME_DIR", std::getenv("XDG_RUNTIME_DIR")},
                                                 {"PATH", "/usr/bin:/bin"}});
        ASSERT_TRUE(m_portal->waitForLine("ready")) << m_portal->output();
    }

    RecordingCaptureBackend::Options options() const
    {
        RecordingCaptureBackend::Options options;
        options.environment = {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}};
        options.ffmpeg = test::helpersDir() / "ffmpeg";
        options.busAddress = m_bus->address();
        options.restoreTokenFile = tokenFile();
        return options;
    }

    std::filesystem::path tokenFile() const { return m_folder.path() / "data" / "kestrova" / "screen-sharing.token"; }

    // What each SelectSources asked for.
    std::vector<nlohmann::json> selections() const
    {
        std::vector<nlohmann::json> lines;
        std::ifstream in(m_folder.path() / "selections.log");
        for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
        return lines;
    }

    test::TempDir m_folder;
    std::unique_ptr<test::BackgroundChild> m_source;
    std::string m_node;
    std::unique_ptr<test::PrivateBus> m_bus;
    std::unique_ptr<test::BackgroundChild> m_portal;
};

TEST_F(PortalStandIn, ThreeSecondsOfTheSharedScreenMakeAValidSegmentShowingIt)
{
    startPortal(false);
    RecordingCaptureBackend backend(options());
    EXPECT_EQ(backend.screenAccess(), RecordingScreenAccess::granted);
    auto content = backend.loadShareableContent(true);
    ASSERT_TRUE(content) << describeRecordingFailure(content.error());
    EXPECT_EQ(content->displays, (std::vector<RecordingDisplayInfo>{{1, {640, 360}}}));

    RecordingCaptureRequest request;
    request.target.mode = RecordingMode::display;
    request.target.displayID = 1;
    request.preferences.systemAudio = false;
    request.preferences.framesPerSecond = 30;
    // Planned smaller than the screen, as the session may: the encoder of a Debug build on a
    // busy test machine keeps up with it.
    request.outputSize = RecordingSize{320, 180};
    request.url = m_folder.path() / "segment-00001.mp4";
    auto capture = backend.makeCapture(request);
    ASSERT_TRUE(capture) << describeRecordingFailure(capture.error());
    EXPECT_EQ((*capture)->outputSize(), (RecordingSize{320, 180}));
    std::vector<std::string> interruptions;
    (*capture)->setOnInterruption([&](const std::string& message) { interruptions.push_back(message); });
    EXPECT_EQ((*capture)->elapsed(), 0);
    auto started = (*capture)->start();
    ASSERT_TRUE(started) << describeRecordingFailure(started.error());
    ASSERT_TRUE((*capture)->start()) << "a second start is the first one's";
    // The recorded time itself says when three seconds are in.
    ASSERT_TRUE(test::waitUntil([&] { return (*capture)->elapsed() >= 3.0; }));
    // Two stops at once share the one stop's outcome; a start afterwards brings nothing back.
    auto first = std::async(std::launch::async, [&] { return (*capture)->stop(); });
    auto second = std::async(std::launch::async, [&] { return (*capture)->stop(); });
    auto stopped = first.get();
    ASSERT_TRUE(stopped) << describeRecordingFailure(stopped.error());
    EXPECT_TRUE(second.get());
    EXPECT_TRUE((*capture)->isFinished());
    const double duration = (*capture)->elapsed();
    EXPECT_GE(duration, 3.0);
    EXPECT_TRUE((*capture)->start());
    EXPECT_EQ((*capture)->elapsed(), duration);
    EXPECT_TRUE(interruptions.empty());

    auto valid = RecordingFiles::validateSegment(request.url, duration, 0.25, 0, test::helperTools(), {});
    EXPECT_TRUE(valid) << (valid ? "" : describeRecordingFailure(valid.error()));
    const auto scratch = m_folder.path() / "pixel.rgb";
    expectColour(pixelAt(request.url, 2.0, 50, 90, scratch), kPortalLeft);
    expectColour(pixelAt(request.url, 2.0, 270, 90, scratch), kPortalRight);

    // The desktop's dialog was asked for a screen, with the cursor drawn in (no metadata on
    // offer) and a grant to keep.
    const auto asked = selections();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].value("types", 0), 1);
    EXPECT_EQ(asked[0].value("cursor_mode", 0), 2);
    EXPECT_EQ(asked[0].value("persist_mode", 0), 2);
    EXPECT_FALSE(asked[0].contains("restore_token"));
}

TEST_F(PortalStandIn, TheKeptGrantIsOfferedSoTheDesktopAsksOnce)
{
    startPortal(true);
    // Never granted: the desktop asks and the user declines.
    RecordingCaptureBackend first(options());
    auto declined = first.loadShareableContent(true);
    ASSERT_FALSE(declined);
    EXPECT_EQ(recordingErrorMessage(declined.error()), kScreenSharingDeclinedMessage);
    EXPECT_FALSE(std::filesystem::exists(tokenFile()));

    // A grant kept from an earlier run is handed back and honoured without asking; the new
    // token replaces it.
    keepRestoreToken(tokenFile(), "grant-0");
    RecordingCaptureBackend second(options());
    auto content = second.loadShareableContent(false);
    ASSERT_TRUE(content) << describeRecordingFailure(content.error());
    EXPECT_EQ(readRestoreToken(tokenFile()), "grant-1");
    const auto asked = selections();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].value("restore_token", ""), "grant-0");
    EXPECT_EQ(asked[1].value("cursor_mode", 0), 1);
}

TEST_F(PortalStandIn, AnAreaOfTheSharedScreenIsRecordedAndTheStreamsEndIsAnInterruption)
{
    startPortal(false);
    RecordingCaptureBackend backend(options());
    RecordingCaptureRequest request;
    request.target.mode = RecordingMode::area;
    request.target.displayID = 1;
    request.target.area = RecordingRect{360, 40, 200, 120};
    request.preferences.systemAudio = false;
    request.url = m_folder.path() / "segment-00001.mp4";
    // No chooser first: the capture asks the desktop itself.
    auto capture = backend.makeCapture(request);
    ASSERT_TRUE(capture) << describeRecordingFailure(capture.error());
    EXPECT_EQ((*capture)->outputSize(), (RecordingSize{200, 120}));
    std::vector<std::string> interruptions;
    std::mutex mutex;
    (*capture)->setOnInterruption([&](const std::string& message) {
        std::lock_guard lock(mutex);
        interruptions.push_back(message);
    });
    ASSERT_TRUE((*capture)->start());
    ASSERT_TRUE(test::waitUntil([&] { return (*capture)->elapsed() >= 1.0; }));
    // The desktop ends the sharing: one interruption, and the segment ends where the stream did.
    m_source.reset();
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return !interruptions.empty();
    }));
    auto stopped = (*capture)->stop();
    ASSERT_TRUE(stopped) << describeRecordingFailure(stopped.error());
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(interruptions, std::vector<std::string>{std::string(portal_texts::kSharingEnded)});
    }
    const double duration = (*capture)->elapsed();
    auto valid = RecordingFiles::validateSegment(request.url, duration, 0.25, 0, test::helperTools(), {});
    EXPECT_TRUE(valid) << (valid ? "" : describeRecordingFailure(valid.error()));
    const auto scratch = m_folder.path() / "pixel.rgb";
    expectColour(pixelAt(request.url, 0.5, 2, 60, scratch), kPortalRight);
    expectColour(pixelAt(request.url, 0.5, 196, 60, scratch), kPortalRight);
}

} // namespace
} // namespace kestrova::app
