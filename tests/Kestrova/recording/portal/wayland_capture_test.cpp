// Recording through the real screen-sharing portal and PipeWire. The WaylandHost cases run inside
// the headless desktop of tests/support/wayland_host/with_wayland_host.sh (ctest runs them
// there, once sharing the screen and once with a chooser that declines); elsewhere they skip.
#include "Kestrova/recording/portal/portal_texts.h"
#include "Kestrova/recording/portal/recording_capture_backend.h"
#include "Kestrova/recording/recording_texts.h"
#include "Kestrova/recording/takes/recording_files.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace kestrova::app {
namespace {

// Channels are ints holding 0–255, so EXPECT_NEAR subtracts them as signed values rather than as
// unsigned bytes.
struct Rgb {
    int r = 0, g = 0, b = 0;
};

Rgb rgbOf(const char* hex)
{
    // Base 16 turns a six-digit colour such as "ff8000" into 0xff8000, which the shifts split into
    // r 255, g 128 and b 0. The end pointer is not checked, so any trailing text after the digits
    // is ignored.
    const long value = std::strtol(hex, nullptr, 16);
    return {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff), static_cast<int>(value & 0xff)};
}

// The colour at (x, y) of the frame `seconds` into a segment.
Rgb waylandPixelAt(const std::filesystem::path& file, double seconds, int x, int y, const std::filesystem::path& scratch)
{
    // ffmpeg seeks to `seconds`, decodes one frame, crops the 2 × 2 block whose top-left corner is
    // (x, y) and writes it as packed RGB24. -y lets every call overwrite the same scratch file,
    // and the file: prefix makes ffmpeg read both paths as plain files.
    const auto out = test::runCommand({(test::helpersDir() / "ffmpeg").string(), "-v", "error", "-y", "-ss",
                                       std::to_string(seconds), "-i", "file:" + file.string(), "-frames:v", "1", "-vf",
                                       "crop=2:2:" + std::to_string(x) + ":" + std::to_string(y), "-f", "rawvideo",
                                       "-pix_fmt", "rgb24", "file:" + scratch.string()});
    // This is EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that
    // return void.
    EXPECT_EQ(out.exitCode, 0) << out.output;
    std::ifstream in(scratch, std::ios::binary);
    unsigned char rgb[3] = {};
    // Only the first three bytes are read, which are the block's top-left pixel. If the file is
    // shorter, the zeros stay and the pixel reads as black.
    in.read(reinterpret_cast<char*>(rgb), 3);
    return {rgb[0], rgb[1], rgb[2]};
}

// Within what the I420 round trip and the encoder change.
void expectWaylandColour(const Rgb& got, const Rgb& want)
{
    EXPECT_NEAR(got.r, want.r, 12);
    EXPECT_NEAR(got.g, want.g, 12);
    EXPECT_NEAR(got.b, want.b, 12);
}

bool insideWaylandHost()
{
    // Only the exact value "1" counts. An unset variable or any other value makes every
    // WaylandHost case skip.
    const char* host = std::getenv("KESTROVA_WAYLAND_HOST");
    return host && std::string(host) == "1";
}

class WaylandHost : public testing::Test {
protected:
    void SetUp() override
    {
        if (!insideWaylandHost()) GTEST_SKIP() << "runs inside tests/support/wayland_host/with_wayland_host.sh";
        // The process environment is captured once per test and handed to every backend built from
        // options().
        m_environment = base::processEnvironment();
    }

    RecordingCaptureBackend::Options options() const
    {
        RecordingCaptureBackend::Options options;
        options.environment = m_environment;
        options.ffmpeg = test::helpersDir() / "ffmpeg";
        // The restore token lives under this test's own temporary folder, so tests do not share a
        // token file.
        options.restoreTokenFile = m_folder.path() / "data" / "kestrova" / "screen-sharing.token";
        return options;
    }

    // Records `seconds` of the target and returns the segment's duration.
    double record(RecordingCaptureBackend& backend, const RecordingCaptureRequest& request, double seconds)
    {
        auto capture = backend.makeCapture(request);
        EXPECT_TRUE(capture) << (capture ? "" : describeRecordingFailure(capture.error()));
        if (!capture) return 0;
        std::vector<std::string> interruptions;
        (*capture)->setOnInterruption([&](const std::string& message) { interruptions.push_back(message); });
        auto started = (*capture)->start();
        EXPECT_TRUE(started) << (started ? "" : describeRecordingFailure(started.error()));
        if (!started) return 0;
        // The recorded time itself says when enough is in.
        EXPECT_TRUE(test::waitUntil([&] { return (*capture)->elapsed() >= seconds; }));
        auto stopped = (*capture)->stop();
        EXPECT_TRUE(stopped) << (stopped ? "" : describeRecordingFailure(stopped.error()));
        EXPECT_TRUE((*capture)->isFinished());
        EXPECT_TRUE(interruptions.empty());
        // It is read after stop, so it is the segment's final recorded time. Callers compare it
        // with what they asked for and pass it to the segment check.
        return (*capture)->elapsed();
    }

    test::TempDir m_folder;
    base::EnvironmentMap m_environment;
};

using WaylandHostSharing = WaylandHost;
using WaylandHostRefusing = WaylandHost;

TEST_F(WaylandHostSharing, ThreeSecondsOfTheSharedScreenMakeAValidSegmentShowingTheDesktop)
{
    RecordingCaptureBackend backend(options());
    ASSERT_EQ(backend.displayServer(), RecordingDisplayServer::wayland);
    EXPECT_EQ(backend.screenAccess(), RecordingScreenAccess::granted);
    // The description for app mode on this backend comes from the portal texts.
    EXPECT_EQ(backend.sourceDescription(RecordingMode::app), portal_texts::kAppDescription);
    auto content = backend.loadShareableContent(true);
    ASSERT_TRUE(content) << describeRecordingFailure(content.error());
    // The host desktop offers a single 640 × 360 display with ID 1 and no windows.
    ASSERT_EQ(content->displays.size(), 1u);
    EXPECT_EQ(content->displays.front(), (RecordingDisplayInfo{1, {640, 360}}));
    EXPECT_TRUE(content->windows.empty());

    RecordingCaptureRequest request;
    request.target.mode = RecordingMode::display;
    request.target.displayID = 1;
    request.preferences.systemAudio = false;
    request.preferences.framesPerSecond = 30;
    // Planned smaller than the screen: the encoder of a Debug build on a busy test machine
    // keeps up with it.
    request.outputSize = RecordingSize{320, 180};
    request.url = m_folder.path() / "segment-00001.mp4";
    const double duration = record(backend, request, 3.0);
    EXPECT_GE(duration, 3.0);
    auto valid = RecordingFiles::validateSegment(request.url, duration, 0.25, 0, test::helperTools(), {});
    EXPECT_TRUE(valid) << (valid ? "" : describeRecordingFailure(valid.error()));

    const auto scratch = m_folder.path() / "pixel.rgb";
    // The 320 × 180 output is half the size of the 640 × 360 screen. So, two seconds in, (50, 90)
    // samples screen point (100, 180) in the left half and (270, 90) samples (540, 180) in the
    // right half.
    expectWaylandColour(waylandPixelAt(request.url, 2.0, 50, 90, scratch), rgbOf(std::getenv("KESTROVA_WAYLAND_LEFT_COLOUR")));
    expectWaylandColour(waylandPixelAt(request.url, 2.0, 270, 90, scratch), rgbOf(std::getenv("KESTROVA_WAYLAND_RIGHT_COLOUR")));
}

TEST_F(WaylandHostSharing, AnAreaIsCutOutOfTheSharedScreenAndAnAppCannotBeRecorded)
{
    RecordingCaptureBackend backend(options());
    // No load first: the capture asks the desktop itself.
    RecordingCaptureRequest request;
    request.target.mode = RecordingMode::area;
    request.target.displayID = 1;
    // The area spans x 360–560 and y 40–160, wholly to the right of the screen's middle at x 320.
    request.target.area = RecordingRect{360, 40, 200, 120};
    request.preferences.systemAudio = false;
    request.preferences.framesPerSecond = 30;
    request.url = m_folder.path() / "segment-00001.mp4";
    const double duration = record(backend, request, 1.5);
    auto valid = RecordingFiles::validateSegment(request.url, duration, 0.25, 0, test::helperTools(), {});
    EXPECT_TRUE(valid) << (valid ? "" : describeRecordingFailure(valid.error()));
    // Only the right half's colour, up to the area's left edge.
    const auto scratch = m_folder.path() / "pixel.rgb";
    const Rgb right = rgbOf(std::getenv("KESTROVA_WAYLAND_RIGHT_COLOUR"));
    // x 2 and x 196 sit just inside both edges of the 200-point-wide area.
    expectWaylandColour(waylandPixelAt(request.url, 1.0, 2, 60, scratch), right);
    expectWaylandColour(waylandPixelAt(request.url, 1.0, 196, 60, scratch), right);

    // Copying the area request keeps its output path and preferences; only the target changes to
    // an app.
    RecordingCaptureRequest app = request;
    app.target = {.mode = RecordingMode::app, .displayID = 1, .applicationPID = 1};
    auto refused = backend.makeCapture(app);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), RecordingFailure(RecordingError::of(RecordingError::Code::sourceUnavailable)));
    RecordingCaptureRequest outside = request;
    outside.target.area = RecordingRect{600, 0, 100, 100};
    auto invalid = backend.makeCapture(outside);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), RecordingFailure(RecordingError::of(RecordingError::Code::invalidArea)));
}

TEST_F(WaylandHostRefusing, ADeclinedDialogGivesTheAllowScreenSharingText)
{
    RecordingCaptureBackend backend(options());
    // Access still reports granted here. The refusal only shows once the chooser is asked, when
    // content is loaded.
    EXPECT_EQ(backend.screenAccess(), RecordingScreenAccess::granted);
    auto content = backend.loadShareableContent(true);
    ASSERT_FALSE(content);
    // The failure is a variant, and the decline must arrive as a service error of kind
    // userDeclined, not as a system or recording error.
    const auto* declined = std::get_if<RecordingServiceError>(&content.error());
    ASSERT_TRUE(declined);
    EXPECT_EQ(declined->kind, RecordingServiceError::Kind::userDeclined);
    EXPECT_EQ(recordingErrorMessage(content.error()), kScreenSharingDeclinedMessage);
    EXPECT_EQ(RecordingSession::remedyForError(content.error()), RecordingSettingsRemedy::permission);

    RecordingCaptureRequest request;
    request.target.displayID = 1;
    request.url = m_folder.path() / "segment-00001.mp4";
    auto capture = backend.makeCapture(request);
    ASSERT_FALSE(capture);
    EXPECT_EQ(recordingErrorMessage(capture.error()), kScreenSharingDeclinedMessage);
    // A refused capture must leave no segment file behind.
    EXPECT_FALSE(std::filesystem::exists(request.url));
}

TEST(WaylandWithoutPortalTest, AWaylandSessionWithoutAScreenSharingPortalGivesTheUnsupportedText)
{
    test::TempDir folder;
    // This is a private bus that the backend is pointed at through busAddress instead of the
    // session's bus.
    test::PrivateBus bus(folder.path());
    ASSERT_FALSE(bus.address().empty()) << bus.output();
    RecordingCaptureBackend::Options options;
    // Only these two variables are set; nothing else from the process environment reaches the
    // backend.
    options.environment = {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-9"}};
    options.busAddress = bus.address();
    RecordingCaptureBackend backend(options);
    // With no screen-sharing portal on that bus, access reads unavailable before anything is
    // asked.
    EXPECT_EQ(backend.screenAccess(), RecordingScreenAccess::unavailable);
    auto content = backend.loadShareableContent(true);
    ASSERT_FALSE(content);
    EXPECT_EQ(recordingErrorMessage(content.error()), kScreenSharingUnsupportedMessage);
}

} // namespace
} // namespace kestrova::app
