// The Wayland layer's pure parts: the pixel layouts PipeWire hands over, the pixels an area
// takes, the cursor bitmap, the kept restore token, the cursor mode asked for and the choice of
// layer by session type; and how the portal's answers to a request end a start, through a
// stand-in portal on a private bus.
#include "Kestrova/recording/capture/capture_texts.h"
#include "Kestrova/recording/portal/portal_frame.h"
#include "Kestrova/recording/portal/portal_recording_capture.h"
#include "Kestrova/recording/portal/portal_texts.h"
#include "Kestrova/recording/portal/recording_capture_backend.h"
#include "Kestrova/recording/portal/screen_cast_portal.h"
#include "Kestrova/recording/recording_texts.h"
#include "tests/support/background_child.h"
#include "tests/support/helper_tools.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <spa/param/video/raw.h>

#include <fstream>
#include <sys/stat.h>

namespace kestrova::app {
namespace {

TEST(PortalFrameTest, EveryOfferedLayoutGivesTheSameBgraPixel)
{
    // One pixel, red 0x30, green 0x60, blue 0x90, in each byte order; x/A is 0xEE.
    struct Case {
        std::uint32_t format;
        std::array<std::uint8_t, 4> bytes;
    };
    const Case cases[] = {
        {SPA_VIDEO_FORMAT_BGRx, {0x90, 0x60, 0x30, 0xEE}}, {SPA_VIDEO_FORMAT_BGRA, {0x90, 0x60, 0x30, 0xEE}},
        {SPA_VIDEO_FORMAT_RGBx, {0x30, 0x60, 0x90, 0xEE}}, {SPA_VIDEO_FORMAT_RGBA, {0x30, 0x60, 0x90, 0xEE}},
        {SPA_VIDEO_FORMAT_xRGB, {0xEE, 0x30, 0x60, 0x90}}, {SPA_VIDEO_FORMAT_ARGB, {0xEE, 0x30, 0x60, 0x90}},
        {SPA_VIDEO_FORMAT_xBGR, {0xEE, 0x90, 0x60, 0x30}}, {SPA_VIDEO_FORMAT_ABGR, {0xEE, 0x90, 0x60, 0x30}},
    };
    // Every format offeredVideoFormats lists needs a case here; one added there without a case
    // fails this count.
    ASSERT_EQ(offeredVideoFormats().size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const auto layout = pixelLayoutForVideoFormat(c.format);
        ASSERT_TRUE(layout);
        // A stride of 4 is one pixel's row; the rect {0, 0, 1, 1} takes that single pixel.
        const VideoImage image = bgraImage(c.bytes.data(), 4, *layout, {0, 0, 1, 1});
        // Whatever the source order, the result is blue, green, red, then alpha forced to 0xFF;
        // the 0xEE byte is dropped even where the format has real alpha.
        EXPECT_EQ(image.bgra, (std::vector<std::uint8_t>{0x90, 0x60, 0x30, 0xFF}));
    }
    // Planar NV12 and three-byte RGB get no layout, so bgraImage is never asked to read them.
    EXPECT_FALSE(pixelLayoutForVideoFormat(SPA_VIDEO_FORMAT_NV12));
    EXPECT_FALSE(pixelLayoutForVideoFormat(SPA_VIDEO_FORMAT_RGB));
}

TEST(PortalFrameTest, AnImageIsCutOutRowByRowHonouringTheStride)
{
    // 3 × 2 pixels, rows 16 bytes apart (4 bytes of padding); each pixel's blue is its index.
    std::vector<std::uint8_t> pixels(32, 0xAB);
    // Only the blue bytes are set; everything else stays 0xAB, so a pixel read from the padding
    // would show 0xAB.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) pixels[y * 16 + x * 4] = static_cast<std::uint8_t>(y * 3 + x);
    // The default layout must keep byte 0 as blue, since bgra[0] is compared with a blue value;
    // the rect starts at column 1 and takes two columns and both rows.
    const VideoImage image = bgraImage(pixels.data(), 16, PortalPixelLayout{}, {1, 0, 2, 2});
    ASSERT_EQ(image.width, 2);
    ASSERT_EQ(image.height, 2);
    // The cut-out is packed: 2 pixels × 4 bytes = 8, with none of the source's 16-byte row padding
    // kept.
    EXPECT_EQ(image.stride, 8u);
    // Source pixel (x, y) carries blue y × 3 + x, so columns 1 and 2 give 1, 2 on row 0 and 4, 5
    // on row 1.
    EXPECT_EQ(image.bgra[0], 1);
    EXPECT_EQ(image.bgra[4], 2);
    EXPECT_EQ(image.bgra[8], 4);
    EXPECT_EQ(image.bgra[12], 5);
}

TEST(PortalFrameTest, AnAreaTakesItsPixelsInsideTheValidPart)
{
    struct Case {
        const char* name;
        std::optional<RecordingRect> area;
        int logicalWidth, logicalHeight, pictureWidth, pictureHeight;
        // A default PixelRect means no valid part was given: the first case shows the whole
        // picture is used then.
        PixelRect valid;
        PixelRect expected;
    };
    // The scale is the valid part's size over the logical size: 1280 / 640 = 2 turns {100, 50,
    // 200, 100} into {200, 100, 400, 200}, while a 640-wide valid part in a 700-wide picture keeps
    // scale 1 and only shifts by (30, 20). Clamping gives 640 − 600 = 40 and 360 − 300 = 60.
    const Case cases[] = {
        {"whole picture", std::nullopt, 640, 360, 640, 360, {}, {0, 0, 640, 360}},
        {"whole valid part", std::nullopt, 640, 360, 660, 380, {10, 10, 640, 360}, {10, 10, 640, 360}},
        {"area at scale 1", RecordingRect{320, 0, 320, 180}, 640, 360, 640, 360, {}, {320, 0, 320, 180}},
        {"area at scale 2", RecordingRect{100, 50, 200, 100}, 640, 360, 1280, 720, {}, {200, 100, 400, 200}},
        {"area inside a cropped picture", RecordingRect{0, 0, 100, 100}, 640, 360, 700, 400, {30, 20, 640, 360},
         {30, 20, 100, 100}},
        {"area sticking out is clamped", RecordingRect{600, 300, 100, 100}, 640, 360, 640, 360, {}, {600, 300, 40, 60}},
        {"area wholly outside is empty", RecordingRect{700, 0, 10, 10}, 640, 360, 640, 360, {}, {}},
        {"valid part larger than the picture", std::nullopt, 640, 360, 640, 360, {0, 0, 800, 800}, {0, 0, 640, 360}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A valid part larger than the picture is cut back to the picture, and an area wholly
        // outside yields an empty rect.
        EXPECT_EQ(pixelsOfArea(c.area, c.logicalWidth, c.logicalHeight, c.pictureWidth, c.pictureHeight, c.valid), c.expected);
    }
}

TEST(PortalFrameTest, ACursorBitmapIsPremultipliedForDrawing)
{
    // RGBA: opaque red, half-transparent white, fully transparent green.
    const std::uint8_t rgba[] = {255, 0, 0, 255, 255, 255, 255, 128, 0, 255, 0, 0};
    // The bytes with a 12-byte stride, 3 × 1 pixels and the RGBA layout; dereferencing the
    // optional relies on RGBA being offered, as the first test shows.
    const auto argb = premultipliedCursor(rgba, 12, 3, 1, *pixelLayoutForVideoFormat(SPA_VIDEO_FORMAT_RGBA));
    // Each value is 0xAARRGGBB with colour scaled by alpha: 255 × 128 / 255 = 128 gives 0x80 in
    // every channel of the second pixel, and alpha 0 zeroes the third.
    EXPECT_EQ(argb, (std::vector<std::uint32_t>{0xFFFF0000u, 0x80808080u, 0x00000000u}));
}

TEST(PortalRestoreTokenTest, ATokenIsKeptPrivatelyAndOnlyAPlainOneIsReadBack)
{
    test::TempDir folder;
    const auto file = folder.path() / "data" / "kestrova" / "screen-sharing.token";
    // A file that does not exist yet reads as no token.
    EXPECT_EQ(readRestoreToken(file), "");
    // The data/kestrova folders do not exist yet, so keeping the token also creates them.
    keepRestoreToken(file, "2f8c1e0a-token");
    EXPECT_EQ(readRestoreToken(file), "2f8c1e0a-token");
    struct stat info{};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // Only the owner may read or write the token file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    struct Case {
        const char* name;
        std::string content;
    };
    // Each content readRestoreToken must turn down: nothing, more than one line, a space inside,
    // or 600 characters.
    const Case unreadable[] = {{"empty", ""}, {"two lines", "a\nb"}, {"a space", "a b"}, {"too long", std::string(600, 'x')}};
    for (const Case& c : unreadable) {
        SCOPED_TRACE(c.name);
        // Truncating rewrites the file in place, so each case sees only its own content.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(readRestoreToken(file), "");
    }
    // A desktop that keeps nothing leaves no stale token behind.
    keepRestoreToken(file, "");
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(ScreenCastPortalTest, TheCursorIsAskedForAsMetadataWhereOffered)
{
    // The bits of the available-modes mask the cases combine with |.
    constexpr std::uint32_t hidden = 1, embedded = 2, metadata = 4;
    struct Case {
        std::uint32_t available;
        bool showsCursor;
        PortalCursorMode expected;
    };
    // With the cursor shown, metadata wins when offered, then embedded, then hidden; with it not
    // shown, hidden is taken when offered and embedded only when it is the sole mode.
    const Case cases[] = {
        {hidden | embedded | metadata, true, PortalCursorMode::metadata},
        {hidden | embedded, true, PortalCursorMode::embedded},
        {hidden, true, PortalCursorMode::hidden},
        {hidden | embedded | metadata, false, PortalCursorMode::hidden},
        {embedded, false, PortalCursorMode::embedded},
    };
    for (const Case& c : cases) {
        // The trace prints the mask and the flag, e.g. "7 1" for the first case.
        SCOPED_TRACE(testing::Message() << c.available << " " << c.showsCursor);
        EXPECT_EQ(ScreenCastPortal::cursorModeFor(c.available, c.showsCursor), c.expected);
    }
}

// Response 1 is the user's refusal or dismissal; 2 is a request the desktop could not carry
// out, where asking the user to allow sharing would not help.
TEST(ScreenCastPortalTest, ARefusalIsToldFromTheDesktopsFailure)
{
    using Kind = RecordingServiceError::Kind;
    struct Case {
        std::uint32_t code;
        std::optional<RecordingServiceError> failure;
    };
    // Code 0 is a success and gives no failure; 3, like 2, gives the failed text rather than the
    // declined one.
    const Case cases[] = {
        {0, std::nullopt},
        {1, RecordingServiceError{Kind::userDeclined, std::string(kScreenSharingDeclinedMessage)}},
        {2, RecordingServiceError{Kind::other, std::string(kScreenSharingFailedMessage)}},
        {3, RecordingServiceError{Kind::other, std::string(kScreenSharingFailedMessage)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto failure = ScreenCastPortal::responseFailure(c.code);
        ASSERT_EQ(failure.has_value(), c.failure.has_value());
        if (c.failure) {
            // std::get throws if the failure holds another alternative, which fails the case as
            // well.
            EXPECT_EQ(std::get<RecordingServiceError>(*failure), *c.failure);
        }
    }
}

TEST(ScreenCastPortalTest, ADesktopWhoseSharingFailsIsNotAskedToAllowIt)
{
    using Kind = RecordingServiceError::Kind;
    const std::pair<int, RecordingServiceError> cases[] = {
        {1, {Kind::userDeclined, std::string(kScreenSharingDeclinedMessage)}},
        {2, {Kind::other, std::string(kScreenSharingFailedMessage)}},
    };
    // Each code gets its own folder, bus and portal, destroyed at the end of its turn, so nothing
    // carries over between them.
    for (const auto& [code, expected] : cases) {
        SCOPED_TRACE(code);
        test::TempDir folder;
        test::PrivateBus bus(folder.path());
        ASSERT_FALSE(bus.address().empty()) << bus.output();
        // --select-response makes the portal answer SelectSources with the given code.
        test::BackgroundChild portal("/usr/bin/python3",
                                     {KESTROVA_FAKE_SCREEN_CAST_PORTAL, "--select-response", std::to_string(code)},
                                     base::ProcessRunner::Environment{{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                                          {"PATH", "/usr/bin:/bin"}});
        ASSERT_TRUE(portal.waitForLine("ready")) << portal.output();
        auto connected = ScreenCastPortal::connect(bus.address());
        ASSERT_TRUE(connected) << describeRecordingFailure(connected.error());
        auto started = (*connected)->start({});
        ASSERT_FALSE(started);
        // Code 2 must come back as Kind::other rather than userDeclined, so the caller does not
        // ask the user to allow sharing.
        EXPECT_EQ(started.error(), RecordingFailure(expected));
        EXPECT_EQ(recordingErrorMessage(started.error()), expected.description);
    }
}

TEST(RecordingCaptureBackendTest, TheSessionTypePicksTheLayer)
{
    using Server = RecordingDisplayServer;
    struct Case {
        const char* name;
        base::EnvironmentMap environment;
        Server expected;
    };
    // A non-empty WAYLAND_DISPLAY wins over DISPLAY even when XDG_SESSION_TYPE says x11; empty
    // values count as unset.
    const Case cases[] = {
        {"X11 session", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, Server::x11},
        {"Wayland session with Xwayland", {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         Server::wayland},
        {"Wayland session", {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, Server::wayland},
        {"no session type, Wayland display", {{"WAYLAND_DISPLAY", "wayland-1"}}, Server::wayland},
        {"no session type, X display", {{"DISPLAY", ":1"}}, Server::x11},
        {"tty session type with an X display", {{"XDG_SESSION_TYPE", "tty"}, {"DISPLAY", ":1"}}, Server::x11},
        {"x11 named but only Wayland there", {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, Server::wayland},
        {"nothing", {}, Server::none},
        {"empty values", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, Server::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detectRecordingDisplayServer(c.environment), c.expected);
    }
}

TEST(RecordingCaptureBackendTest, WithoutADisplayTheUnsupportedTextIsGiven)
{
    // Empty options carry no display variables, so no display server is found.
    RecordingCaptureBackend backend({});
    EXPECT_EQ(backend.screenAccess(), RecordingScreenAccess::unavailable);
    auto content = backend.loadShareableContent(true);
    ASSERT_FALSE(content);
    EXPECT_EQ(recordingErrorMessage(content.error()), kScreenSharingUnsupportedMessage);
    // With no layer to ask, there is no source to describe.
    EXPECT_FALSE(backend.sourceDescription(RecordingMode::display));
}

// The stream's reason decides, never its words: only the desktop ending a shared window's
// sharing is the window closing.
TEST(PortalRecordingCaptureTest, OnlyASharedWindowsEndedSharingReadsAsTheWindowClosing)
{
    using Reason = PipeWireScreenStream::StopReason;
    struct Case {
        const char* name;
        bool isWindow;
        Reason reason;
        std::string message;
        std::string_view shown;
    };
    // Only a window with Reason::sharingEnded becomes kWindowClosed, whatever the words; lost with
    // the sharing-ended words keeps them.
    const Case cases[] = {
        {"window, sharing ended, other words", true, Reason::sharingEnded, "The compositor dropped the node.",
         capture_texts::kWindowClosed},
        {"window, sharing ended", true, Reason::sharingEnded, std::string(portal_texts::kSharingEnded),
         capture_texts::kWindowClosed},
        {"window, lost, the sharing-ended words", true, Reason::lost, std::string(portal_texts::kSharingEnded),
         portal_texts::kSharingEnded},
        {"window, unreachable", true, Reason::unreachable, std::string(portal_texts::kPipeWireUnreachable),
         portal_texts::kPipeWireUnreachable},
        {"display, sharing ended", false, Reason::sharingEnded, std::string(portal_texts::kSharingEnded),
         portal_texts::kSharingEnded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh lifecycle per case leaves interruptions holding only that case's report.
        CaptureLifecycle lifecycle;
        std::vector<std::string> interruptions;
        lifecycle.setOnInterruption([&](const std::string& message) { interruptions.push_back(message); });
        // The handler is called straight away with the reason and message, so no stream is
        // involved.
        screenStopHandler(lifecycle.reporter(), c.isWindow)(c.reason, c.message);
        EXPECT_EQ(interruptions, std::vector<std::string>{std::string(c.shown)});
    }
}

// A kept grant the desktop has ended leaves the screen's video out of reach: the capture asks
// for a new grant once, then gives the failure as it is.
TEST(RecordingCaptureBackendTest, AnUnreachableScreenAsksForANewGrantOnce)
{
    test::TempDir folder;
    test::PrivateBus bus(folder.path());
    ASSERT_FALSE(bus.address().empty()) << bus.output();
    const auto log = folder.path() / "selections.log";
    // Each SelectSources the portal answers adds one line to log; --no-remote is what leaves the
    // screen's video out of reach.
    test::BackgroundChild portal("/usr/bin/python3", {KESTROVA_FAKE_SCREEN_CAST_PORTAL, "7", log.string(), "--no-remote"},
                                 base::ProcessRunner::Environment{{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                                      {"PATH", "/usr/bin:/bin"}});
    ASSERT_TRUE(portal.waitForLine("ready")) << portal.output();
    RecordingCaptureBackend::Options options;
    options.environment = {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}};
    options.ffmpeg = test::helpersDir() / "ffmpeg";
    options.busAddress = bus.address();
    options.restoreTokenFile = folder.path() / "screen-sharing.token";
    RecordingCaptureBackend backend(options);
    // This first load makes the first grant and its line in the log.
    auto content = backend.loadShareableContent(true);
    ASSERT_TRUE(content) << describeRecordingFailure(content.error());

    RecordingCaptureRequest request;
    request.target.mode = RecordingMode::display;
    request.target.displayID = 1;
    request.preferences.systemAudio = false;
    request.url = folder.path() / "segment-00001.mp4";
    auto capture = backend.makeCapture(request);
    ASSERT_FALSE(capture);
    // After asking for one new grant, the capture fails with screenUnreachable and the
    // PipeWire-unreachable text.
    EXPECT_EQ(capture.error(), RecordingFailure(RecordingServiceError{RecordingServiceError::Kind::screenUnreachable,
                                                                      std::string(portal_texts::kPipeWireUnreachable)}));
    EXPECT_EQ(recordingErrorMessage(capture.error()), portal_texts::kPipeWireUnreachable);
    std::ifstream in(log);
    std::size_t asked = 0;
    // Counting lines counts SelectSources calls; more than two would mean the capture kept asking.
    for (std::string line; std::getline(in, line);) ++asked;
    EXPECT_EQ(asked, 2u) << "the first grant, then one new one";
}

} // namespace
} // namespace kestrova::app
