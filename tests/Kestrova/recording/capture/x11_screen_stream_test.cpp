// The screen stream on the test's X server: the cursor and click rings drawn in after real
// (XTEST) pointer input, few frames of a still screen, and the two ways a stream ends by itself.
#include "Kestrova/recording/capture/x11_screen_stream.h"
#include "Kestrova/recording/capture/x11_capture_filter.h"
#include "tests/Kestrova/recording/capture/x11_fixture.h"
#include "tests/support/artifacts.h"
#include "tests/support/wait_until.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <mutex>

namespace kestrova::app {
namespace {

// xdotool drives the pointer through XTEST, as a user would.
void xdotool(const std::string& arguments)
{
    // The ASSERT inside this void helper only returns from the helper, so a failing xdotool
    // command marks the test failed while the calling test body goes on.
    ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

// Each test gets its own connection and the first display of the loaded content. The stream's
// thread calls the delegate callbacks, so every read or write of frames, inactive or errors takes
// mutex.
class X11ScreenStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // openTestDisplay polls for up to ten seconds until Xvfb accepts a connection, so a reset
        // left by an earlier test process does not fail SetUp.
        connection = test::openTestDisplay();
        ASSERT_TRUE(connection);
        auto loaded = loadX11ShareableContent(*connection);
        ASSERT_TRUE(loaded);
        // The pointer positions used below, such as 900,700, are screen coordinates on this
        // display.
        display = loaded->displays.front();
    }

    // The stream's thread delivers into the members below: it ends before they go.
    void TearDown() override { stream.reset(); }

    // The stream is stored in the member before start(), so TearDown's reset() ends its thread
    // even when a test stops early. If make fails, the ASSERT returns from here and nothing is
    // started.
    void startStream(X11CaptureFilter filter, bool cursor, bool clicks, int fps = 30)
    {
        X11ScreenStream::Configuration configuration;
        configuration.filter = std::move(filter);
        configuration.framesPerSecond = fps;
        configuration.showsCursor = cursor;
        configuration.showsClicks = clicks;
        X11ScreenStream::Delegate delegate;
        // Each delivered buffer is copied into frames under the lock, and waitForFrame scans those
        // copies later.
        delegate.onFrame = [this](const SampleBuffer& buffer) {
            std::lock_guard lock(mutex);
            frames.push_back(buffer);
        };
        // onInactive calls are counted, not just flagged, so the window test can show the stream
        // went inactive exactly once.
        delegate.onInactive = [this] {
            std::lock_guard lock(mutex);
            ++inactive;
        };
        delegate.onStoppedWithError = [this](const std::string& message) {
            std::lock_guard lock(mutex);
            errors.push_back(message);
        };
        auto made = X11ScreenStream::make(configuration, delegate);
        ASSERT_TRUE(made) << made.error();
        stream = std::move(*made);
        stream->start();
    }

    // Only the display is set, so the whole display is recorded.
    X11CaptureFilter displayFilter() const
    {
        X11CaptureFilter filter;
        filter.display = display;
        return filter;
    }

    // Waits for a delivered frame for which `check` holds.
    bool waitForFrame(const std::function<bool(const VideoImage&)>& check)
    {
        // seen starts at zero on each call, so frames delivered before the call count too. It also
        // survives between polls, so each frame is checked once per call.
        std::size_t seen = 0;
        return test::waitUntil([&] {
            std::lock_guard lock(mutex);
            for (; seen < frames.size(); ++seen)
                if (check(*frames[seen].image)) return true;
            return false;
        }, std::chrono::seconds(10));
    }

    std::size_t frameCount()
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }

    std::unique_ptr<X11Connection> connection;
    X11Display display;
    std::unique_ptr<X11ScreenStream> stream;
    std::mutex mutex;
    std::vector<SampleBuffer> frames;
    int inactive = 0;
    std::vector<std::string> errors;
};

// The square spans [cx − reach, cx + reach) on both axes, clipped to the image, and Bgr{} is
// black. For 900,700 with reach 12, that is x 888..911 and y 688..711.
bool anyNonBlackAround(const VideoImage& image, int cx, int cy, int reach)
{
    for (int y = std::max(0, cy - reach); y < std::min(image.height, cy + reach); ++y)
        for (int x = std::max(0, cx - reach); x < std::min(image.width, cx + reach); ++x)
            if (test::pixel(image, x, y) != test::Bgr{}) return true;
    return false;
}

TEST_F(X11ScreenStreamTest, CursorIsDrawnWhereThePointerMovedAndOnlyWhenAsked)
{
    // The pointer moves before the stream starts, so the first frames should already show the
    // cursor. Any non-black pixel near the pointer counts as the cursor, so the screen there must
    // otherwise be black.
    xdotool("mousemove 900 700");
    startStream(displayFilter(), true, false);
    EXPECT_TRUE(waitForFrame([](const VideoImage& image) { return anyNonBlackAround(image, 900, 700, 12); }));
    xdotool("mousemove 1000 760");
    EXPECT_TRUE(waitForFrame([](const VideoImage& image) {
        // Both conditions together show the cursor was redrawn at the new place and not left
        // behind at the old one.
        return anyNonBlackAround(image, 1000, 760, 12) && !anyNonBlackAround(image, 900, 700, 12);
    }));
    // reset() ends the stream's thread first, so frames can be cleared here without the lock.
    stream.reset();
    frames.clear();

    startStream(displayFilter(), false, false);
    ASSERT_TRUE(waitForFrame([](const VideoImage&) { return true; }));
    std::lock_guard lock(mutex);
    // The pointer is still at 1000,760, so the first frame of a stream without a cursor must be
    // black there.
    EXPECT_FALSE(anyNonBlackAround(*frames.front().image, 1000, 760, 12));
}

TEST_F(X11ScreenStreamTest, ClickLeavesARingAroundThePointer)
{
    xdotool("mousemove 800 600");
    startStream(displayFilter(), false, true);
    // A first frame shows the stream is running before the click is sent.
    ASSERT_TRUE(waitForFrame([](const VideoImage&) { return true; }));
    xdotool("click 1");
    const int r = X11ScreenStream::kClickRingRadius;
    const test::Bgr ring{255, 200, 0};
    EXPECT_TRUE(waitForFrame([&](const VideoImage& image) {
        // The ring colour reads as r 255, g 200, b 0. It must appear r points right of and above
        // the click point but not at its centre, which tells a ring from a filled disc.
        const bool drawn = test::pixel(image, 800 + r, 600) == ring && test::pixel(image, 800, 600 - r) == ring
                           && test::pixel(image, 800, 600) != ring;
        // waitForFrame stops at the first frame that passes, so at most one PNG is saved.
        if (drawn) test::savePng(image, test::artifacts() / "recording-capture-click.png");
        return drawn;
    }));
    // The ring goes away again.
    EXPECT_TRUE(waitForFrame([&](const VideoImage& image) { return test::pixel(image, 800 + r, 600) != ring; }));
}

TEST_F(X11ScreenStreamTest, StillScreenGivesFewFramesAndChangesGiveMore)
{
    startStream(displayFilter(), false, false, 30);
    ASSERT_TRUE(waitForFrame([](const VideoImage&) { return true; }));
    // before counts every frame up to and including the one whose time becomes first.
    const std::size_t before = frameCount();
    MediaTime first;
    {
        std::lock_guard lock(mutex);
        first = frames.back().presentationTime;
    }
    // The keep-alive frames mark the passing of two seconds of a still screen; 60 frames would
    // have come meanwhile had every tick given one.
    ASSERT_TRUE(waitForFrame([&](const VideoImage&) {
        // The image is ignored; this passes once a frame arrives at least two seconds after first,
        // and frames is read under the lock waitForFrame holds.
        return (frames.back().presentationTime - first).seconds() >= 2.0;
    }));
    // At 30 frames per second, two still seconds would give 60 frames if every tick gave one; at
    // most 5 new frames are allowed.
    EXPECT_LE(frameCount() - before, 5u);

    auto window = test::openFixtureWindow("ff0000", 100, 100, 200, 200, "Change");
    // The red window covers 100..299, so 150,150 turns red once a frame after the change is
    // delivered.
    EXPECT_TRUE(waitForFrame([](const VideoImage& image) { return test::pixel(image, 150, 150) == test::kRed; }));
}

TEST_F(X11ScreenStreamTest, ClosingTheRecordedWindowMakesTheStreamInactiveOnce)
{
    auto red = test::openFixtureWindow("ff0000", 100, 100, 400, 300, "Red fixture");
    // The content is loaded after the window is up, so it lists the fixture's window.
    auto content = loadX11ShareableContent(*connection);
    ASSERT_TRUE(content);
    RecordingTarget target;
    target.mode = RecordingMode::window;
    target.displayID = display.displayID;
    target.windowID = red.windowID;
    auto filter = makeX11CaptureFilter(*content, target, {});
    ASSERT_TRUE(filter);
    startStream(*filter, false, false);
    // Exactly 400 × 300 red pixels means the whole window is in the frame and nothing else red is.
    ASSERT_TRUE(waitForFrame([](const VideoImage& image) { return test::countPixels(image, test::kRed) == 400 * 300; }));

    // Destroying the child that holds the fixture's process is how the window is closed.
    red.child.reset();
    EXPECT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return inactive > 0;
    }));
    // Counting after stop() shows that stopping neither reports inactive a second time nor reports
    // an error.
    stream->stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(inactive, 1);
    EXPECT_TRUE(errors.empty());
}

TEST_F(X11ScreenStreamTest, LosingTheXConnectionStopsTheStreamWithAnError)
{
    startStream(displayFilter(), true, true);
    ASSERT_TRUE(waitForFrame([](const VideoImage&) { return true; }));
    // Another client closes the stream's connection, as xkill would.
    xcb_kill_client(connection->get(), stream->resourceID());
    // xcb queues requests, so the flush sends the kill now instead of at some later call.
    xcb_flush(connection->get());
    EXPECT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return !errors.empty();
    }));
    std::lock_guard lock(mutex);
    // Exactly one error is reported, with the message text below.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front(), "The X display connection was closed.");
}

} // namespace
} // namespace kestrova::app
