// Enumeration and frames on the test's X server, with three fixture windows:
// red 400×300 of process A, green of process B partly covering red, and a blue window above
// both that the capture must leave out.
#include "Kestrova/recording/capture/x11_capture_filter.h"
#include "Kestrova/recording/capture/x11_connection.h"
#include "Kestrova/recording/capture/x11_frame_grabber.h"
#include "Kestrova/recording/capture/x11_shareable_content.h"
#include "tests/Kestrova/recording/capture/x11_fixture.h"
#include "tests/support/artifacts.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

using test::kBlue;
using test::kGreen;
using test::kRed;
using test::pixel;

// Each test opens red, then green, then blue, and takes one snapshot of the server's content only
// after all three exist.
class X11CaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection = test::openTestDisplay();
        ASSERT_TRUE(connection);
        red = test::openFixtureWindow("ff0000", 100, 100, 400, 300, "Red fixture");
        // Green spans x 400 to 600 and y 250 to 450, so it covers the bottom-right corner of red,
        // which spans x 100 to 500 and y 100 to 400.
        green = test::openFixtureWindow("00ff00", 400, 250, 200, 200, "Green fixture");
        // Blue spans x 200 to 350 and y 150 to 300, which lies entirely inside red.
        blue = test::openFixtureWindow("0000ff", 200, 150, 150, 150, "Blue fixture");
        ASSERT_NE(red.windowID, 0u);
        ASSERT_NE(green.windowID, 0u);
        ASSERT_NE(blue.windowID, 0u);
        // The snapshot is not refreshed afterward; a test that needs the server's later state
        // loads it again.
        auto loaded = loadX11ShareableContent(*connection);
        ASSERT_TRUE(loaded) << loaded.error();
        content = std::move(*loaded);
        ASSERT_FALSE(content.displays.empty());
    }

    RecordingTarget target(RecordingMode mode) const
    {
        RecordingTarget result;
        result.mode = mode;
        result.displayID = content.displays.front().displayID;
        return result;
    }

    // Each failing step is reported through EXPECT and yields an empty image, so the caller's own
    // size or pixel checks fail instead of the helper stopping the test.
    VideoImage capture(const RecordingTarget& target, std::set<std::uint32_t> excluded)
    {
        auto filter = makeX11CaptureFilter(content, target, excluded);
        EXPECT_TRUE(filter) << (filter ? "" : filter.error().errorDescription());
        if (!filter) return {};
        auto grabber = X11FrameGrabber::make(*connection, *filter);
        EXPECT_TRUE(grabber) << (grabber ? "" : grabber.error());
        if (!grabber) return {};
        auto image = (*grabber)->grab(content);
        EXPECT_TRUE(image) << (image ? "" : image.error());
        return image ? *image : VideoImage{};
    }

    std::unique_ptr<X11Connection> connection;
    test::FixtureWindow red, green, blue;
    X11ShareableContent content;
};

TEST_F(X11CaptureTest, EnumerationGivesEachWindowsProcessTitleAndFrameBottomToTop)
{
    const X11Window* redWindow = content.window(red.windowID);
    const X11Window* greenWindow = content.window(green.windowID);
    const X11Window* blueWindow = content.window(blue.windowID);
    ASSERT_TRUE(redWindow && greenWindow && blueWindow);
    EXPECT_EQ(redWindow->processID, red.processID);
    EXPECT_EQ(greenWindow->processID, green.processID);
    EXPECT_NE(red.processID, green.processID);
    EXPECT_EQ(redWindow->title, "Red fixture");
    EXPECT_EQ(greenWindow->title, "Green fixture");
    EXPECT_EQ(redWindow->frame, (X11Rect{100, 100, 400, 300}));
    EXPECT_EQ(redWindow->layer, kX11LayerNormal);
    EXPECT_TRUE(redWindow->isActive);
    // Pointer order stands for position in the snapshot's window storage; the expected order is
    // bottom to top, which is the order in which the fixtures were opened.
    EXPECT_LT(redWindow, greenWindow);
    EXPECT_LT(greenWindow, blueWindow);
    const auto apps = content.applications();
    EXPECT_NE(std::find(apps.begin(), apps.end(), red.processID), apps.end());
    EXPECT_NE(std::find(apps.begin(), apps.end(), green.processID), apps.end());
    const X11Display& display = content.displays.front();
    // Wider than 600, so the whole of green, which ends at x 600, is on the display.
    EXPECT_GT(display.frame.width, 600);
    EXPECT_EQ(content.display(display.displayID), &display);
}

TEST_F(X11CaptureTest, DisplayFrameLeavesTheExcludedWindowOut)
{
    const VideoImage frame = capture(target(RecordingMode::display), {blue.windowID});
    ASSERT_GT(frame.width, 600);
    test::savePng(frame, test::artifacts() / "recording-capture-display.png");
    // Point (250, 200) is inside both blue and red; with blue excluded, the red beneath it is what
    // shows.
    EXPECT_EQ(pixel(frame, 250, 200), kRed) << "the excluded blue window is painted over";
    // Point (420, 300) is inside both green and red; green is above red, so green shows.
    EXPECT_EQ(pixel(frame, 420, 300), kGreen);
    EXPECT_EQ(test::countPixels(frame, kBlue), 0);

    // Not excluded, the blue window is recorded like any other.
    const VideoImage plain = capture(target(RecordingMode::display), {});
    EXPECT_EQ(pixel(plain, 250, 200), kBlue);
}

TEST_F(X11CaptureTest, ScreenIsReadThroughSharedMemoryFrameAfterFrame)
{
    auto filter = makeX11CaptureFilter(content, target(RecordingMode::display), {});
    ASSERT_TRUE(filter);
    auto grabber = X11FrameGrabber::make(*connection, *filter);
    ASSERT_TRUE(grabber);
    // The same grabber is used for three grabs, so its shared memory is reused frame after frame.
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        auto image = (*grabber)->grab(content);
        ASSERT_TRUE(image);
        EXPECT_EQ(pixel(*image, 250, 200), kBlue);
        // The server writes into the segment, so it must be attached writable.
        EXPECT_TRUE((*grabber)->readsThroughSharedMemory());
    }
}

TEST_F(X11CaptureTest, WindowFrameIsWholeUnderCoveringWindows)
{
    RecordingTarget window = target(RecordingMode::window);
    window.windowID = red.windowID;
    const VideoImage frame = capture(window, {blue.windowID});
    // A window target's frame is the window's own 400×300, and every pixel is red although green
    // and blue cover parts of it on screen.
    ASSERT_EQ(frame.width, 400);
    ASSERT_EQ(frame.height, 300);
    EXPECT_EQ(test::countPixels(frame, kRed), 400 * 300);
}

TEST_F(X11CaptureTest, AppFrameShowsOnlyThatProcesssWindows)
{
    RecordingTarget app = target(RecordingMode::app);
    app.applicationPID = red.processID;
    const VideoImage frame = capture(app, {blue.windowID});
    test::savePng(frame, test::artifacts() / "recording-capture-app.png");
    EXPECT_EQ(test::countPixels(frame, kGreen), 0);
    EXPECT_EQ(test::countPixels(frame, kBlue), 0);
    EXPECT_EQ(test::countPixels(frame, kRed), 400 * 300);
    // Point (450, 350) is where green covers red on screen; an app target draws only red's
    // process, so red shows there.
    EXPECT_EQ(pixel(frame, 450, 350), kRed) << "red under green is shown";
}

TEST_F(X11CaptureTest, AreaFramesAreExactCrops)
{
    struct Case {
        RecordingRect area;
        int redPixels;
    };
    // In the corner case the area spans 90 to 122 on both axes and red starts at 100, which gives
    // 22×22 red pixels. The last area starts past green's right edge at 600 and its bottom at 450.
    const Case cases[] = {
        {{120, 110, 64, 32}, 64 * 32},          // inside red
        {{90, 90, 32, 32}, 22 * 22},            // red's top-left corner
        {{600, 460, 16, 16}, 0},                // beyond green
    };
    for (const Case& c : cases) {
        RecordingTarget area = target(RecordingMode::area);
        area.area = c.area;
        const VideoImage frame = capture(area, {blue.windowID});
        EXPECT_EQ(frame.width, c.area.width);
        EXPECT_EQ(frame.height, c.area.height);
        EXPECT_EQ(test::countPixels(frame, kRed), c.redPixels) << c.area.x << "," << c.area.y;
    }
}

TEST_F(X11CaptureTest, TargetsThatCannotBeRecordedAreRefused)
{
    // Gives nullopt when a filter is made, otherwise the refusal's code.
    const auto code = [&](const RecordingTarget& t, std::set<std::uint32_t> excluded) {
        auto filter = makeX11CaptureFilter(content, t, excluded);
        return filter ? std::optional<RecordingError::Code>() : filter.error().code;
    };
    using Code = RecordingError::Code;

    RecordingTarget excludedWindow = target(RecordingMode::window);
    excludedWindow.windowID = blue.windowID;
    // A window that is itself in the excluded set cannot be the target.
    EXPECT_EQ(code(excludedWindow, {blue.windowID}), Code::sourceUnavailable);

    RecordingTarget goneDisplay = target(RecordingMode::window);
    goneDisplay.windowID = red.windowID;
    goneDisplay.displayID = 0xfffffff0u;
    // The window exists, but the display ID is not one the snapshot lists.
    EXPECT_EQ(code(goneDisplay, {}), Code::sourceUnavailable);

    RecordingTarget onlyExcluded = target(RecordingMode::app);
    onlyExcluded.applicationPID = blue.processID;
    // Blue's process has only the excluded window, so nothing would be left to record.
    EXPECT_EQ(code(onlyExcluded, {blue.windowID}), Code::sourceUnavailable);

    RecordingTarget noArea = target(RecordingMode::area);
    // Area mode with no area set.
    EXPECT_EQ(code(noArea, {}), Code::invalidArea);

    const X11Rect screen = content.displays.front().frame;
    RecordingTarget stickingOut = target(RecordingMode::area);
    // Starting at width minus 99 with a width of 100 runs one pixel past the right edge.
    stickingOut.area = RecordingRect{static_cast<double>(screen.width) - 99, 0, 100, 100};
    EXPECT_EQ(code(stickingOut, {}), Code::invalidArea);
    RecordingTarget smallest = target(RecordingMode::area);
    smallest.area = RecordingRect{0, 0, 16, 16};
    // A 16×16 area at the origin is accepted.
    EXPECT_EQ(code(smallest, {}), std::nullopt);

    // An app filter leaves out only the excluded windows that are the app's own.
    RecordingTarget app = target(RecordingMode::app);
    app.applicationPID = red.processID;
    auto filter = makeX11CaptureFilter(content, app, {blue.windowID, green.windowID});
    ASSERT_TRUE(filter);
    // Blue and green belong to other processes, so neither enters red's filter.
    EXPECT_TRUE(filter->excludedWindowIDs.empty());
}

TEST_F(X11CaptureTest, SourceAvailabilityFollowsTheWindows)
{
    RecordingTarget window = target(RecordingMode::window);
    window.windowID = red.windowID;
    EXPECT_TRUE(isX11SourceAvailable(content, window, {}));
    EXPECT_FALSE(isX11SourceAvailable(content, window, {red.windowID}));

    RecordingTarget app = target(RecordingMode::app);
    app.applicationPID = green.processID;
    EXPECT_TRUE(isX11SourceAvailable(content, app, {}));
    app.displayID = 0xfffffff0u;
    // An app target on a display the snapshot does not list is unavailable.
    EXPECT_FALSE(isX11SourceAvailable(content, app, {}));

    RecordingTarget display = target(RecordingMode::display);
    display.displayID = 0xfffffff0u;
    // A display target stays available against this snapshot even with an unlisted ID; only the
    // window and app cases check the display.
    EXPECT_TRUE(isX11SourceAvailable(content, display, {}));

    // After red's process ends, the stale snapshot would still list red, so each try loads the
    // content again until the window is gone.
    red.child.reset();
    ASSERT_TRUE(test::waitUntil([&] {
        auto now = loadX11ShareableContent(*connection);
        return now && !isX11SourceAvailable(*now, window, {});
    }));
}

} // namespace
} // namespace kestrova::app
